/*
 * Downloads a URL to a file on disk, going on from the last byte written when a connection breaks.
 * download_file_with_retry owns one CallState for the whole call and loops over attempts;
 * run_attempt follows redirects, building a new Request for each hop; Request::run drives libcurl,
 * whose callbacks check the response head and write the body. The Ending a Request settles on
 * decides whether the loop returns, waits and resumes, or goes back to byte 0. The byte count in
 * CallState must match the file's length between requests, since it forms the Range header and
 * picks append or truncate.
 */
#include "net/download.h"

#include "core/logging/log.h"
#include "platform/url_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

using tavelo::util::ErrorKind;
using tavelo::util::kind_of_write_errno;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::net {

using platform::check_outbound_url;

namespace {

constexpr std::string_view kLogTarget = "app_lib::utils::download";
constexpr std::chrono::milliseconds kDownloadConnectTimeout{30'000};
constexpr std::chrono::milliseconds kPollSlice{100};
constexpr int kMaxRedirects = 10;
constexpr double kBytesPerMb = 1048576.0;
constexpr const char* kCancelled = "Download cancelled by user";

using Clock = std::chrono::steady_clock;

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMb; }

// "2s" for whole seconds (the callers' values); shorter waits keep their unit.
std::string format_wait(std::chrono::milliseconds wait) {
    // 2000 ms gives "2s", 500 ms gives "500ms" and 1500 ms falls through to "1.5s".
    if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
    if (wait.count() < 1000) return fmt::format("{}ms", wait.count());
    return fmt::format("{}s", static_cast<double>(wait.count()) / 1000.0);
}

// The result of fclose is dropped here, so a path that reports success must call fflush first and
// check it, as Request::run does.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it belongs straight after the failed write, with errno zeroed before that write.
// A short write that left errno at 0 then gets the fixed text instead of a stale system message.
std::string system_error_text() { return errno ? std::strerror(errno) : "failed to write whole buffer"; }

struct CallState {
    // Also the offset the next request asks for. Setting it back to 0 needs last_report_bytes set
    // back too, or the unsigned difference in report_progress_if_due wraps.
    std::uint64_t downloaded = 0;
    // 0 stands for an unknown size, which turns off both the length cap and the short-body check.
    std::uint64_t total = 0;
    // Failures since the last stored chunk. on_chunk puts it back to 0 while total_retries only
    // grows, so a server that drops the line after a few bytes each time still runs out of tries.
    std::uint32_t consecutive = 0;
    std::uint32_t total_retries = 0;
    Clock::time_point last_report_time = Clock::now();
    std::uint64_t last_report_bytes = 0;
};

// What one request ended with.
enum class Ending {
    Complete,          // the file is whole; return downloaded
    Failed,            // give up with `error`
    ConnectionFailed,  // no response; `error` is the transport's text
    HttpRetry,         // 429/5xx; `status`
    BodyInterrupted,   // the body broke or stalled; resume from downloaded
    Restart,           // the server's answer does not fit our file; start again from byte 0
    Redirect,          // follow `location` within this attempt
    Cancelled,         // the caller asked to stop
};

struct AttemptResult {
    Ending ending = Ending::Failed;
    std::string error;
    long status = 0;
    std::string location;
    ErrorKind kind = ErrorKind::Other;  // why a Failed ending failed
};

// bytes START-END/TOTAL: parsed pieces, each absent when not a plain number.
struct ContentRange {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> total;
};

// The whole text must be digits: "200" gives 200, while "*", "20x", an empty text and a number
// beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

ContentRange parse_content_range(std::string_view value) {
    ContentRange out;
    for (char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return out;
    if (auto slash = value.rfind('/'); slash != std::string_view::npos)
        out.total = parse_u64(value.substr(slash + 1));
    std::string_view rest = value;
    if (rest.starts_with("bytes ")) {
        rest.remove_prefix(6);
        if (auto dash = rest.find('-'); dash != std::string_view::npos)
            out.start = parse_u64(rest.substr(0, dash));
    }
    return out;
}

// The back also loses CR and LF because libcurl passes header lines with their line ending; the
// blank line that closes a head thus trims to nothing. The result is a view into the caller's
// buffer.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// `name` must be given in lower case, as only the line's letters are folded. The length test comes
// first so that the colon lookup stays inside the line.
bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

// A Location value made absolute against the URL that answered with it; empty when it cannot be.
std::string resolve_location(const std::string& base, const std::string& location) {
    CURLU* url = curl_url();
    std::string out;
    char* text = nullptr;
    // Setting a URL on a handle that already holds one resolves it against the first: a base path
    // of /a/b with the location "c" ends up as /a/c.
    if (url && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return out;
}

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One HTTP request of a download, driven by a multi handle so that stalls and cancellation are seen at once.
class Request {
public:
    Request(const TransferSettings& client, const std::filesystem::path& destination,
            const DownloadConfig& config, const DownloadProgress& progress,
            const DownloadCancelled& cancelled, CallState& state)
        : client_(client), destination_(destination), config_(config), progress_(progress),
          cancelled_(cancelled), state_(state) {}

    // Meant for one call per object: result_, reading_body_ and body_capped_ are not reset at the
    // start, which is why run_attempt builds a new Request for each hop.
    AttemptResult run(const std::string& url);

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

    // Acts on the status once the final response head is complete; false aborts the transfer.
    bool on_head();
    bool on_chunk(const char* data, std::size_t size);
    void stop(Ending ending, std::string error = {}, ErrorKind kind = ErrorKind::Other, long status = 0);
    void close_file_quietly();
    void report_progress_if_due();

    const TransferSettings& client_;
    const std::filesystem::path& destination_;
    const DownloadConfig& config_;
    const DownloadProgress& progress_;
    const DownloadCancelled& cancelled_;
    CallState& state_;

    CURL* easy_ = nullptr;
    std::string url_;
    std::string content_range_;
    std::string location_;
    bool head_done_ = false;
    bool reading_body_ = false;
    // Tells the write error that on_chunk provokes by cutting an overlong body from a real
    // transfer failure.
    bool body_capped_ = false;
    std::optional<AttemptResult> result_;
    File file_;
    Clock::time_point last_activity_;
};

// The first ending sticks; a later call changes nothing.
void Request::stop(Ending ending, std::string error, ErrorKind kind, long status) {
    if (!result_) result_ = AttemptResult{ending, std::move(error), status, {}, kind};
}

void Request::close_file_quietly() {
    if (!file_) return;
    std::fflush(file_.get());
    file_.reset();
}

std::size_t Request::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Request*>(self_ptr);
    std::size_t n = size * count;
    std::string_view line(data, n);
    // A status line opens each head, so fields from an earlier interim head are forgotten before
    // the final one is read.
    if (line.starts_with("HTTP/")) {
        self->content_range_.clear();
        self->location_.clear();
        self->head_done_ = false;
    } else if (header_is(line, "content-range")) {
        self->content_range_ = std::string(trim(line.substr(14)));
    } else if (header_is(line, "location")) {
        self->location_ = std::string(trim(line.substr(9)));
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim answer; the real head follows
        self->head_done_ = true;
        // Returning a count other than the line's length makes libcurl abort the transfer; the
        // reason is in result_ by then.
        if (!self->on_head()) return 0;
    }
    return n;
}

std::size_t Request::on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Request*>(self_ptr);
    std::size_t n = size * count;
    if (!self->reading_body_ || self->result_) return 0;
    return self->on_chunk(data, n) ? n : 0;
}

// Decides from the status and headers what becomes of the transfer before any body byte is stored.
// The destination is opened only after an accepted 200 or 206, so an error page or a redirect
// leaves the file as it is. Each refusal sets result_ before returning false.
bool Request::on_head() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    if (status >= 300 && status < 400 && !location_.empty()) {
        result_ = AttemptResult{Ending::Redirect, {}, status, resolve_location(url_, location_)};
        return false;
    }

    switch (status) {
        case 200:
            if (state_.downloaded > 0) {
                LOG_ERROR(
                    "Server does not support resumable downloads (returned 200 instead of 206). Restarting "
                    "from "
                    "scratch. {:.2} MB of progress lost.",
                    mb(state_.downloaded));
                // A 200 carries the whole file from byte 0, so the count must drop to 0 here: that
                // makes the open below truncate instead of append.
                state_.downloaded = 0;
                state_.last_report_bytes = 0;
            }
            state_.total = length >= 0 ? static_cast<std::uint64_t>(length) : 0;
            break;
        case 206: {
            ContentRange range = parse_content_range(content_range_);
            // A range that does not start where our file ends would be appended in the wrong place.
            if (!content_range_.empty() && range.start && *range.start != state_.downloaded) {
                LOG_WARN("Server answered with a range from byte {} instead of {}; restarting from byte 0",
                         *range.start, state_.downloaded);
                stop(Ending::Restart);
                return false;
            }
            if (range.total) state_.total = *range.total;
            if (state_.total == 0)
                state_.total = state_.downloaded + (length >= 0 ? static_cast<std::uint64_t>(length) : 0);
            break;
        }
        case 416: {
            // Complete only when the sizes agree; a changed remote file must not pass as ours.
            ContentRange range = parse_content_range(content_range_);
            std::uint64_t expected = range.total ? *range.total : state_.total;
            if (state_.downloaded > 0 && expected == state_.downloaded) {
                LOG_INFO("Server returned 416 — file already fully downloaded");
                stop(Ending::Complete);
                return false;
            }
            if (state_.downloaded > 0) {
                LOG_WARN("Server returned 416 for byte {} of a {}-byte file; restarting from byte 0",
                         state_.downloaded, expected);
                stop(Ending::Restart);
                return false;
            }
            // No Range header is sent when nothing is stored, so starting again from byte 0 would
            // only repeat the same request; the download ends instead.
            stop(Ending::Failed, fmt::format("Download failed with HTTP {}", status_text(status)),
                 ErrorKind::HttpStatus, status);
            return false;
        }
        // These statuses are treated as passing trouble: the caller waits and tries again, whereas
        // the default case gives up at once.
        case 429:
        case 500:
        case 502:
        case 503:
        case 504: result_ = AttemptResult{Ending::HttpRetry, {}, status, {}}; return false;
        default:
            stop(Ending::Failed, fmt::format("Download failed with HTTP {}", status_text(status)),
                 ErrorKind::HttpStatus, status);
            return false;
    }

    // The mode follows the count: with bytes already stored, the new part goes after them; at 0,
    // "wb" empties the file. The count starts at 0 in each call, so whatever an earlier call left
    // is overwritten, not resumed.
    if (state_.downloaded > 0) {
        file_.reset(std::fopen(destination_.c_str(), "ab"));
        if (!file_) {
            const int error_number = errno;
            stop(Ending::Failed,
                 fmt::format("Failed to open file for append: {}", std::strerror(error_number)),
                 kind_of_write_errno(error_number));
            return false;
        }
    } else {
        file_.reset(std::fopen(destination_.c_str(), "wb"));
        if (!file_) {
            const int error_number = errno;
            stop(Ending::Failed, fmt::format("Failed to create file: {}", std::strerror(error_number)),
                 kind_of_write_errno(error_number));
            return false;
        }
    }
    reading_body_ = true;
    last_activity_ = Clock::now();
    return true;
}

bool Request::on_chunk(const char* data, std::size_t size) {
    if (cancelled_()) {
        close_file_quietly();
        stop(Ending::Cancelled, kCancelled);
        return false;
    }
    last_activity_ = Clock::now();
    std::size_t take = size;
    // A body longer than the announced size is cut at that size (a hostile or broken server).
    if (state_.total > 0 && state_.downloaded + take > state_.total) {
        // With a total of 1000, 900 stored and 300 arriving, 100 are written and the rest dropped.
        // Request::run still counts the capped transfer as complete.
        take = static_cast<std::size_t>(state_.total - state_.downloaded);
        body_capped_ = true;
    }
    if (take > 0) {
        // fwrite may come up short without setting errno; clearing it stops an older value from
        // being reported as the cause.
        errno = 0;
        if (std::fwrite(data, 1, take, file_.get()) != take) {
            const int error_number = errno;
            std::string text = system_error_text();
            file_.reset();
            stop(Ending::Failed, fmt::format("Failed to write chunk: {}", text),
                 kind_of_write_errno(error_number));
            return false;
        }
        state_.downloaded += take;
        state_.consecutive = 0;
        report_progress_if_due();
    }
    return !body_capped_;
}

void Request::report_progress_if_due() {
    auto now = Clock::now();
    // Any one of three is enough: the time passed, the known end reached, or the bytes gathered. A
    // fast link thus reports by bytes and a slow one by time.
    bool due = now - state_.last_report_time >= config_.progress_interval ||
               (state_.total > 0 && state_.downloaded >= state_.total) ||
               state_.downloaded - state_.last_report_bytes >= config_.progress_bytes;
    if (!due) return;
    progress_(state_.downloaded, state_.total);
    state_.last_report_time = now;
    state_.last_report_bytes = state_.downloaded;
}

// Loops over perform, check and poll, then sorts the outcome in a fixed order: a settled result_
// first, then no response, a stall, a broken or short body, and last a flush that must succeed
// before Complete is returned.
AttemptResult Request::run(const std::string& url) {
    ensure_curl_initialized();
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return AttemptResult{Ending::ConnectionFailed, "failed to create an HTTP handle", 0, {}};
    easy_ = easy.get();
    url_ = url;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (state_.downloaded > 0) {
        // Asks for everything from the first missing byte: with 600 bytes stored, "bytes=600-".
        std::string range = fmt::format("Range: bytes={}-", state_.downloaded);
        headers.reset(curl_slist_append(nullptr, range.c_str()));
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, each hop checked
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client_.connect_timeout.count()));
    // libcurl keeps the pointer and makes no copy of the list, so `headers` has to live until the
    // transfer is over.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi.get(), easy_);

    auto started = Clock::now();
    bool stalled = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        if (result_) break;
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        // Waiting for a chunk (or for the response head) is bounded by the chunk time-out.
        auto since = reading_body_ ? last_activity_ : started;
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        if (waited >= config_.chunk_timeout) {
            stalled = true;
            break;
        }
        // on_chunk asks too, but it is not called while the server is silent; this check ends such
        // a wait.
        if (reading_body_ && cancelled_()) {
            close_file_quietly();
            stop(Ending::Cancelled, kCancelled);
            break;
        }
        auto slice = std::min(kPollSlice, config_.chunk_timeout - waited);
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(1, slice.count())), nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy_);

    if (result_) {
        close_file_quietly();
        return *result_;
    }

    // No accepted head means the file was not opened. Only the stall is marked Interrupted; the
    // retry loop uses that to tell a silent server from one it could not reach.
    if (!reading_body_) {
        if (stalled)
            return AttemptResult{Ending::ConnectionFailed,
                                 "timed out waiting for the response",
                                 0,
                                 {},
                                 ErrorKind::Interrupted};
        if (code != CURLE_OK) return AttemptResult{Ending::ConnectionFailed, curl_easy_strerror(code), 0, {}};
        return AttemptResult{Ending::ConnectionFailed, "the server sent no response", 0, {}};
    }

    if (stalled) {
        LOG_WARN("Chunk timeout ({}s) at byte {} ({:.2} MB)",
                 std::chrono::duration_cast<std::chrono::seconds>(config_.chunk_timeout).count(),
                 state_.downloaded, mb(state_.downloaded));
        close_file_quietly();
        return AttemptResult{Ending::BodyInterrupted, {}, 0, {}};
    }
    std::string failure;
    // A capped body ends with a libcurl write error of our own making, so the code is ignored
    // then. With an unknown size, a normal end of the body is taken as the end of the file.
    if (code != CURLE_OK && !body_capped_) failure = curl_easy_strerror(code);
    // A body that ends short of the known size is an interruption, not a finished file.
    else if (state_.total > 0 && state_.downloaded < state_.total)
        failure = "the body ended before the expected size";
    if (!failure.empty()) {
        LOG_WARN("Chunk read error at byte {} ({:.2} MB): {}", state_.downloaded, mb(state_.downloaded),
                 failure);
        close_file_quietly();
        return AttemptResult{Ending::BodyInterrupted, {}, 0, {}};
    }

    // Buffered bytes may meet a full disk only now, so the flush is checked before the file is
    // called complete.
    errno = 0;
    if (std::fflush(file_.get()) != 0) {
        const int error_number = errno;
        std::string text = system_error_text();
        file_.reset();
        return AttemptResult{Ending::Failed,
                             fmt::format("Failed to flush file: {}", text),
                             0,
                             {},
                             kind_of_write_errno(error_number)};
    }
    file_.reset();
    // Sent without asking whether it is due, so the last report carries the final count even when
    // the size was unknown.
    progress_(state_.downloaded, state_.total);
    LOG_INFO("Download complete: {} bytes ({:.2} MB)", state_.downloaded, mb(state_.downloaded));
    return AttemptResult{Ending::Complete, {}, 0, {}};
}

// One attempt: the request and the redirects it leads to, each hop held to the same URL rules.
AttemptResult run_attempt(const TransferSettings& client, const std::string& url,
                          const std::filesystem::path& destination, const DownloadConfig& config,
                          const DownloadProgress& progress, const DownloadCancelled& cancelled,
                          CallState& state) {
    std::string target = url;
    // `state` is shared by the hops, so each request asks for the same Range. A retry of the
    // attempt begins again at the original URL, not at the last redirect target.
    for (int hop = 0;; ++hop) {
        Request request(client, destination, config, progress, cancelled, state);
        AttemptResult result = request.run(target);
        if (result.ending != Ending::Redirect) return result;
        // Hop 0 is the first request, so ten redirects are followed and the eleventh fails.
        if (hop == kMaxRedirects)
            return AttemptResult{Ending::Failed, "Download failed: too many redirects", 0, {}};
        if (auto allowed = check_outbound_url(result.location); !allowed)
            return AttemptResult{
                Ending::Failed, fmt::format("Download failed: redirect refused: {}", allowed.error()), 0, {}};
        target = result.location;
    }
}

}  // namespace

TransferSettings download_http_client() { return TransferSettings{kDownloadConnectTimeout}; }

Result<std::uint64_t> download_file_with_retry(const TransferSettings& client, const std::string& url,
                                               const std::filesystem::path& destination,
                                               const DownloadConfig& config, const DownloadProgress& progress,
                                               const DownloadCancelled& cancelled) {
    if (auto allowed = check_outbound_url(url); !allowed)
        return make_error(fmt::format("Download failed: {}", allowed.error()));

    CallState state;
    // The retry rule: false when the run of failures is too long; otherwise warns, waits and goes on.
    auto retry = [&](auto&& warn) {
        ++state.consecutive;
        ++state.total_retries;
        // With max_consecutive 3 and a 2 s base, the waits are 2, 4 and 8 s, and the fourth
        // failure in a row gives up without waiting.
        if (state.consecutive > config.max_consecutive) return false;
        auto wait = config.base_backoff * (1ll << (state.consecutive - 1));
        warn(format_wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait)));
        std::this_thread::sleep_for(wait);
        return true;
    };

    for (;;) {
        // Also catches a cancellation made during the wait in `retry`, before a new request is
        // sent.
        if (cancelled()) return make_error(ErrorKind::Cancelled, kCancelled);
        // This limit holds even when progress keeps clearing `consecutive`: with max_total 10, the
        // eleventh retry ends here in place of a request.
        if (state.total_retries > config.max_total)
            return make_error(ErrorKind::Interrupted,
                              fmt::format("Download failed: exceeded {} total retries at byte {} ({:.2} MB)",
                                          config.max_total, state.downloaded, mb(state.downloaded)));
        if (state.downloaded > 0)
            LOG_INFO("Resuming download from byte {} ({:.2} MB)", state.downloaded, mb(state.downloaded));

        AttemptResult attempt = run_attempt(client, url, destination, config, progress, cancelled, state);
        switch (attempt.ending) {
            case Ending::Complete: return state.downloaded;
            case Ending::Cancelled: return make_error(ErrorKind::Cancelled, std::move(attempt.error));
            case Ending::Failed:
            // run_attempt does not hand back Redirect; the case is here to complete the switch.
            // `status` stays 0 for failures that are not an HTTP status.
            case Ending::Redirect:
                return make_error(attempt.kind, static_cast<int>(attempt.status), std::move(attempt.error));
            case Ending::ConnectionFailed:
                if (!retry([&](const std::string& wait) {
                        LOG_WARN("Connection failed (attempt {}/{}, total retries: {}), retrying in {}: {}",
                                 state.consecutive, config.max_consecutive, state.total_retries, wait,
                                 attempt.error);
                    }))
                    // A server that takes the connection and then says nothing has stalled.
                    return make_error(attempt.kind == ErrorKind::Interrupted ? ErrorKind::Interrupted
                                                                             : ErrorKind::NoConnection,
                                      fmt::format("Download failed after {} consecutive retries: {}",
                                                  config.max_consecutive, attempt.error));
                break;
            case Ending::HttpRetry:
                if (!retry([&](const std::string& wait) {
                        LOG_WARN("Server returned HTTP {} (attempt {}/{}, total retries: {}), retrying in {}",
                                 status_text(attempt.status), state.consecutive, config.max_consecutive,
                                 state.total_retries, wait);
                    }))
                    return make_error(ErrorKind::HttpStatus, static_cast<int>(attempt.status),
                                      fmt::format("Download failed with HTTP {} after {} consecutive retries",
                                                  status_text(attempt.status), config.max_consecutive));
                break;
            case Ending::Restart:
                // The total goes too, because it described a file the server's answer no longer
                // matches; the next head sets it anew. The restart then counts as a failure like
                // the others, so a server that keeps answering this way runs into the limits.
                state.downloaded = 0;
                state.total = 0;
                state.last_report_bytes = 0;
                [[fallthrough]];
            case Ending::BodyInterrupted:
                if (!retry([&](const std::string& wait) {
                        LOG_WARN("Will resume from byte {} (attempt {}/{}, total retries: {}), waiting {}",
                                 state.downloaded, state.consecutive, config.max_consecutive,
                                 state.total_retries, wait);
                    }))
                    return make_error(
                        ErrorKind::Interrupted,
                        fmt::format("Download failed after {} consecutive retries at byte {} ({:.2} MB)",
                                    config.max_consecutive, state.downloaded, mb(state.downloaded)));
                break;
        }
    }
}

}  // namespace tavelo::net
