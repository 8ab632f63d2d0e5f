/*
 * Turns messages, exceptions and prepared events into JSON, packs each as a Sentry envelope and
 * leaves the posting to one background thread. The capture methods meet in capture_event, which
 * adds breadcrumbs and attachments; events and session records then both go through enqueue to
 * sender_loop, which sends them in order. mutex_ guards the breadcrumbs and the error count, the
 * outbox mutex guards the queue and its flags, and the two are never held together. Without a
 * usable DSN there is no outbox and no thread, so dsn_ must be checked before outbox_ is touched.
 */
#include "app/outbound/crash_report_client.h"

#include "util/own_thread.h"
#include "util/rfc3339.h"

#include <execinfo.h>
#include <link.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using tavelo::util::format_utc_rfc3339;
using tavelo::util::Json;

namespace tavelo::app::outbound {

using net::ensure_curl_initialized;
using tavelo::net::http_post;
using tavelo::net::TransferSettings;
namespace {

// Much longer than the default shutdown time-out of 2 seconds, so a post can still be running when
// the destructor returns.
constexpr std::chrono::milliseconds kSendTimeout{30'000};
constexpr int kMaxStackFrames = 64;

std::atomic<CrashReportClient*> g_client{nullptr};

const char* level_name(CrashLevel level) {
    switch (level) {
        case CrashLevel::Fatal: return "fatal";
        case CrashLevel::Error: return "error";
        case CrashLevel::Warning: return "warning";
        case CrashLevel::Info: return "info";
        case CrashLevel::Debug: return "debug";
    }
    // Reached only by a value outside the enum.
    return "error";
}

std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// The debug id the crash service derives from an ELF build id: its first 16 bytes as a little-endian GUID.
std::string debug_id_from_build_id(const std::string& id) {
    // Bytes 01 02 03 04 05 06 07 08 come out as 04030201-0605-0807, and the last eight keep their
    // order. A shorter id is padded with zeros; of a 20-byte id the last four bytes are dropped
    // here, while code_id keeps them.
    unsigned char g[16] = {};
    std::copy_n(id.data(), std::min<std::size_t>(16, id.size()), g);
    std::swap(g[0], g[3]), std::swap(g[1], g[2]), std::swap(g[4], g[5]), std::swap(g[6], g[7]);
    std::string h = hex(g, 16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// Callback of dl_iterate_phdr, run once per loaded object. It returns 0 even for an object it
// skips, because any other value would end the walk and lose the remaining images.
int collect_image(dl_phdr_info* info, std::size_t, void* out) {
    auto& images = *static_cast<Json*>(out);
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    std::string build_id;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            low = std::min<std::uintptr_t>(low, ph.p_vaddr);
            high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE && build_id.empty()) {
            auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
            auto* end = p + ph.p_memsz;
            while (p + sizeof(ElfW(Nhdr)) <= end) {
                auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                const unsigned char* name = p + sizeof(ElfW(Nhdr));
                // Name and descriptor are each padded to four bytes: a 20-byte id needs no
                // padding, a 5-byte one takes 8. The name length of 4 checked below counts the
                // terminator of "GNU".
                const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
                if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                    std::memcmp(name, "GNU", 4) == 0)
                    build_id.assign(reinterpret_cast<const char*>(desc), note->n_descsz);
                p = desc + ((note->n_descsz + 3) & ~3u);
            }
        }
    }
    if (low == UINTPTR_MAX) return 0;
    std::string name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "";
    // The loader reports the main program with an empty name, so its path comes from /proc.
    // readlink adds no terminator, which is why the length it returns is used.
    if (name.empty()) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        name = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "<main>";
    }
    // The range runs from the lowest to the highest loaded byte, gaps included: segments at
    // 0x0-0x1000 and 0x2000-0x5000 give a size of 0x5000, starting at the load address.
    Json image{{"type", "elf"},
               {"code_file", name},
               {"image_addr", fmt::format("0x{:x}", info->dlpi_addr + low)},
               {"image_size", high - low}};
    if (!build_id.empty()) {
        image["code_id"] = hex(reinterpret_cast<const unsigned char*>(build_id.data()), build_id.size());
        image["debug_id"] = debug_id_from_build_id(build_id);
    }
    images.push_back(std::move(image));
    return 0;
}

Json loaded_images() {
    Json images = Json::array();
    dl_iterate_phdr(collect_image, &images);
    return images;
}

// Must run on the thread being reported and be called directly by the capture method, since
// exactly two frames are dropped: with 5 frames, numbers 4, 3 and 2 are kept. Beyond
// kMaxStackFrames the outermost calls are missing.
Json current_stack() {
    void* frames[kMaxStackFrames];
    int count = backtrace(frames, kMaxStackFrames);
    Json list = Json::array();
    // Oldest call first, as the service expects; skip this function and its caller.
    for (int i = count - 1; i >= 2; --i) list.push_back({{"instruction_addr", fmt::format("{}", frames[i])}});
    return list;
}

Json contexts() {
    // Zeroed first, so a failing uname leaves empty strings.
    utsname u{};
    uname(&u);
    return Json{{"os", {{"name", "Linux"}, {"version", u.release}, {"kernel_version", u.version}}},
                {"device", {{"arch", u.machine}}},
                {"runtime", {{"name", "tavelo"}, {"version", "1.1.1"}}}};
}

std::string envelope_header(const Json& event_id_or_null, const SentryDsn& dsn) {
    Json header{{"dsn", dsn.text}, {"sent_at", utc_timestamp()}};
    if (!event_id_or_null.is_null()) header["event_id"] = event_id_or_null;
    return header.dump() + "\n";
}

// The byte length in the item header tells the receiver where the payload ends, so attachments may
// contain line breaks and zero bytes. It is set here so that it cannot differ from what is
// appended.
void add_item(std::string& envelope, Json item_header, const std::string& payload) {
    item_header["length"] = payload.size();
    envelope += item_header.dump() + "\n" + payload + "\n";
}

}  // namespace

// All that the sender thread uses, including its own copy of the DSN. The client and the thread
// each hold a shared_ptr, so whichever ends last frees it.
struct CrashReportClient::Outbox {
    SentryDsn dsn;
    TransferSettings http;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::string> queue;
    bool sending = false;
    bool stopping = false;
};

std::string random_uuid_hex() {
    unsigned char b[16];
    if (getrandom(b, sizeof b, 0) != sizeof b) std::memset(b, 0, sizeof b);
    // Sets the version and variant bits of a version-4 UUID: 0xff becomes 0x4f in byte 6 and 0xbf
    // in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    return hex(b, sizeof b);
}

std::string utc_timestamp() {
    return format_utc_rfc3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                              "Z");
}

// The image list is read anew for each event, so libraries loaded since the last one are included
// and their addresses can be resolved.
Json CrashReportClient::new_event(CrashLevel level) {
    Json event{{"event_id", random_uuid_hex()},  {"timestamp", utc_timestamp()},
               {"platform", "native"},           {"level", level_name(level)},
               {"release", kCrashReportRelease}, {"environment", "production"},
               {"contexts", contexts()},         {"debug_meta", {{"images", loaded_images()}}}};
    return event;
}

// An empty or unparseable DSN leaves dsn_ unset and the client disabled. Otherwise the outbox must
// be complete before the thread starts, and the thread and dsn_ must exist before the first
// session record is queued.
CrashReportClient::CrashReportClient(CrashReportOptions options) : options_(std::move(options)) {
    if (options_.dsn.empty()) return;
    auto dsn = parse_sentry_dsn(options_.dsn);
    if (!dsn) return;
    dsn_ = std::move(dsn).value();
    ensure_curl_initialized();
    outbox_ = std::make_shared<Outbox>();
    outbox_->dsn = *dsn_;
    // Detached on purpose: a send in flight cannot be aborted and may take kSendTimeout, which must not
    // hold up the exit after the bounded flush; the thread shares only the outbox, so it may outlive us.
    util::start_thread("crash-sender", [outbox = outbox_] { sender_loop(outbox); }).detach();
    if (options_.track_session) {
        session_id_ = random_uuid_hex();
        session_started_ = utc_timestamp();
        session_clock_ = std::chrono::steady_clock::now();
        send_session(true, "ok");
    }
}

// The closing session record is queued before the flush so that it shares the time-out. A crashed
// session has already sent its final state and gets no "exited". Setting stopping and clearing the
// queue under one lock lets the sender leave after the post it is busy with, if any.
CrashReportClient::~CrashReportClient() {
    if (!dsn_) return;
    // Crash reporting must never end the program: a failed last report is dropped.
    try {
        if (!session_id_.empty() && !session_crashed_) send_session(false, "exited");
        flush(options_.shutdown_timeout);
    } catch (...) {}
    {
        std::lock_guard lock(outbox_->mutex);
        outbox_->stopping = true;
        outbox_->queue.clear();  // what the time-out left behind is dropped
    }
    outbox_->wake.notify_all();
}

void CrashReportClient::add_breadcrumb(CrashLevel level, std::string category, std::string message) {
    std::lock_guard lock(mutex_);
    breadcrumbs_.push_back({{"timestamp", utc_timestamp()},
                            {"level", level_name(level)},
                            {"category", std::move(category)},
                            {"message", std::move(message)}});
    while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

// The stack is taken here, on the calling thread, because the sender thread has a stack of its
// own. The kernel thread id labels it.
void CrashReportClient::capture_message(CrashLevel level, std::string message) {
    Json event = new_event(level);
    event["message"] = {{"formatted", std::move(message)}};
    event["threads"] = {{"values", Json::array({{{"id", static_cast<long>(syscall(SYS_gettid))},
                                                 {"current", true},
                                                 {"stacktrace", {{"frames", current_stack()}}}}})}};
    capture_event(std::move(event));
}

// The stack is that of the place reporting the exception, not of the throw. Being of level Error,
// the event also raises the session's error count.
void CrashReportClient::capture_exception(std::string type, std::string value) {
    Json event = new_event(CrashLevel::Error);
    event["exception"] = {{"values", Json::array({{{"type", std::move(type)},
                                                   {"value", std::move(value)},
                                                   {"mechanism", {{"type", "task"}, {"handled", false}}},
                                                   {"stacktrace", {{"frames", current_stack()}}}}})}};
    capture_event(std::move(event));
}

void CrashReportClient::capture_event(Json event, std::vector<CrashAttachment> attachments) {
    if (!dsn_) return;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved: the breadcrumbs stay and go out again with the next event.
        if (!breadcrumbs_.empty()) event["breadcrumbs"] = {{"values", Json(breadcrumbs_)}};
        std::string level = event.value("level", "");
        // The count reaches the service only with the next session record, so a fatal event should
        // be captured before mark_crashed is called.
        if (level == "error" || level == "fatal") ++session_errors_;
    }
    std::string envelope = envelope_header(event["event_id"], *dsn_);
    add_item(envelope, Json{{"type", "event"}}, event.dump());
    for (const auto& a : attachments)
        add_item(envelope,
                 Json{{"type", "attachment"},
                      {"filename", a.filename},
                      {"attachment_type", a.attachment_type},
                      {"content_type", "application/octet-stream"}},
                 a.bytes);
    enqueue(std::move(envelope));
}

// Does nothing when sessions are not tracked, as session_id_ is then empty. The flag keeps the
// destructor from overwriting the crashed state with "exited".
void CrashReportClient::mark_crashed() {
    if (!dsn_ || session_id_.empty()) return;
    session_crashed_ = true;
    send_session(false, "crashed");
}

void CrashReportClient::send_session(bool init, const char* status) {
    // Measured with the steady clock, so a change of the system time during the run does not
    // distort it. The opening record carries no duration.
    double duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - session_clock_).count();
    int errors;
    {
        std::lock_guard lock(mutex_);
        errors = session_errors_;
    }
    Json session{{"sid", session_id_},
                 {"init", init},
                 {"started", session_started_},
                 {"timestamp", utc_timestamp()},
                 {"status", status},
                 {"errors", errors},
                 {"attrs", {{"release", kCrashReportRelease}, {"environment", "production"}}}};
    if (!init) session["duration"] = duration;
    std::string envelope = envelope_header(nullptr, *dsn_);
    add_item(envelope, Json{{"type", "session"}}, session.dump());
    enqueue(std::move(envelope));
}

void CrashReportClient::enqueue(std::string envelope) {
    {
        std::lock_guard lock(outbox_->mutex);
        outbox_->queue.push_back(std::move(envelope));
    }
    outbox_->wake.notify_one();
}

// Returns at once if nothing is queued or being sent. A disabled client counts as flushed.
bool CrashReportClient::flush(std::chrono::milliseconds timeout) {
    if (!dsn_) return true;
    std::unique_lock lock(outbox_->mutex);
    return outbox_->drained.wait_for(lock, timeout,
                                     [this] { return outbox_->queue.empty() && !outbox_->sending; });
}

void CrashReportClient::sender_loop(std::shared_ptr<Outbox> outbox) {
    std::vector<std::string> headers = {"Content-Type: application/x-sentry-envelope",
                                        sentry_auth_header(outbox->dsn), "Expect:"};
    std::unique_lock lock(outbox->mutex);
    for (;;) {
        outbox->wake.wait(lock, [&] { return outbox->stopping || !outbox->queue.empty(); });
        // Waking with an empty queue means stopping; anything still queued would be sent first.
        if (outbox->queue.empty()) return;
        std::string envelope = std::move(outbox->queue.front());
        outbox->queue.pop_front();
        // Set before the lock is released; otherwise flush would see an empty queue and report
        // success while this envelope is still on its way.
        outbox->sending = true;
        lock.unlock();
        // Failures are dropped: crash reporting must never disturb the program.
        (void)http_post(outbox->http, outbox->dsn.envelope_url, headers, envelope, kSendTimeout);
        lock.lock();
        outbox->sending = false;
        if (outbox->queue.empty()) outbox->drained.notify_all();
    }
}

CrashReportClient* crash_report_client() { return g_client.load(std::memory_order_acquire); }

// Meant for one guard at a time: a second would replace the pointer, and the first to be destroyed
// would clear it for both. The release store pairs with the acquire load above, so a reader sees a
// fully built client.
CrashReportGuard::CrashReportGuard(std::unique_ptr<CrashReportClient> client) : client_(std::move(client)) {
    g_client.store(client_.get(), std::memory_order_release);
}

CrashReportGuard::~CrashReportGuard() {
    // Cleared before the client goes, so that calls made during its closing flush already get
    // null.
    g_client.store(nullptr, std::memory_order_release);
    // Callers that fetched the pointer just before may still use it; the client outlives the slot briefly.
    client_.reset();
}

}  // namespace tavelo::app::outbound
