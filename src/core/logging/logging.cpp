/*
 * Carries a log record from the calling thread to the day's file through a bounded queue.
 * `enabled` checks the filter, `write` stamps, cuts and queues the record, and the writer thread
 * passes it through spdlog to the formatter, where `format_line` lays it out, and on to the file.
 * Nothing is logged until `init` has opened the file, started the thread and published the
 * pipeline. The `LoggingGuard` that `init` returns must live as long as logging is wanted, because
 * its destructor has the queue written out and ends the thread, within a time limit.
 */
#include "core/logging/logging.h"

#include "core/logging/daily_log_file_sink.h"
#include "core/logging/log_line_formatter.h"
#include "core/logging/panic_hook.h"
#include "platform/directories.h"
#include "util/ascii.h"
#include "util/own_thread.h"
#include "util/text.h"

#include <sys/stat.h>

#include <fmt/chrono.h>
#include <spdlog/logger.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using tavelo::util::ascii_lower;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::core::logging {
namespace fs = std::filesystem;

namespace {

// While the writer works on one batch the queue can fill again, so up to twice this many records
// can be in memory.
constexpr std::size_t kQueueCapacityLines = 128000;
constexpr std::size_t kMaxLogFiles = 3;
// A record longer than this is cut (whole characters kept) and marked, so one huge argument cannot fill
// the disk or the queue.
constexpr std::size_t kMaxMessageBytes = 16 * 1024;

std::string cut_message(std::string_view message) {
    return fmt::format("{} … [cut: {} bytes in all]", text::truncate_utf8(message, kMaxMessageBytes),
                       message.size());
}

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?????";
}

std::optional<Level> parse_level(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// Where several of the folders occur, the last one in the path counts: "/w/src/proj/tests/a.cpp"
// has /src/ at 2 and /tests/ at 11 and gives "tests/a.cpp". The result must stay a suffix of the
// input, because `Writer::run` passes its data pointer on as a C string.
std::string_view project_relative_path(std::string_view file) {
    while (file.starts_with("../")) file.remove_prefix(3);
    if (!file.starts_with('/')) return file;
    std::size_t best = std::string_view::npos;
    for (std::string_view room : {"/src/", "/tests/", "/bench/"}) {
        auto at = file.rfind(room);
        if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
    }
    return best == std::string_view::npos ? file : file.substr(best + 1);
}

// The longest matching prefix decides, whatever its place in the list, and of two equal ones the
// first. With app_lib=warn and app_lib::events=debug, the target app_lib::events takes Debug, so
// level 4 <= 4 passes, while app_lib::database falls to Warn.
bool Filter::enabled(Level level, std::string_view target) const {
    std::size_t best_len = 0;
    Level threshold = default_level;
    bool matched = false;
    for (const auto& [prefix, lvl] : targets) {
        // A prefix must end at a "::" boundary, so app_lib::data does not match app_lib::database.
        // The equality test has to come first: for a target shorter than the prefix the second
        // substr would throw.
        bool is_prefix = target.substr(0, prefix.size()) == prefix &&
                         (target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::");
        if (is_prefix && (!matched || prefix.size() > best_len)) {
            best_len = prefix.size();
            threshold = lvl;
            matched = true;
        }
    }
    return static_cast<int>(level) <= static_cast<int>(threshold);
}

// One bad part rejects the whole text, and so does a text without parts; empty parts between
// commas are skipped.
std::optional<Filter> parse_filter(std::string_view directives) {
    Filter filter;
    bool saw_default = false;
    bool any = false;
    while (!directives.empty()) {
        auto comma = directives.find(',');
        auto part = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            auto level = parse_level(part);
            if (!level) return std::nullopt;
            filter.default_level = *level;
            saw_default = true;
        } else {
            auto target = trim(part.substr(0, eq));
            auto level = parse_level(trim(part.substr(eq + 1)));
            if (target.empty() || !level) return std::nullopt;
            filter.targets.emplace_back(std::string(target), *level);
            // Targets without a bare level quiet the rest down to errors: "app_lib::events=debug"
            // alone leaves the default at Error. A bare level wins wherever it stands, since it
            // overwrites this value and stops later targets from resetting it.
            if (!saw_default) filter.default_level = Level::Error;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return filter;
}

namespace {
// One record is one line of text: control bytes from arguments (a NUL, a line feed, an escape sequence)
// would make the file read as binary or forge other lines.
void append_escaped(std::string& out, std::string_view message) {
    // The unsigned type matters: bytes from 0x80 up, the parts of UTF-8 characters, pass the first
    // test unchanged, where a signed char would be negative and get escaped.
    for (unsigned char c : message) {
        if (c >= 0x20 && c != 0x7f)
            out.push_back(static_cast<char>(c));
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += fmt::format("\\x{:02x}", c);
    }
}
}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view file, int line, std::string_view message) {
    auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(when);
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(micros);
    auto frac = (micros - secs).count();
    std::string out =
        fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z {} {}: ", secs, frac, level_text(level), target);
    if (!file.empty()) {
        if (line > 0)
            out += fmt::format("{}:{}: ", file, line);
        else
            out += fmt::format("{}: ", file);
    }
    append_escaped(out, message);
    out.push_back('\n');
    return out;
}

std::string log_file_name(std::chrono::system_clock::time_point when) {
    auto days = std::chrono::floor<std::chrono::days>(when);
    return fmt::format("tavelo.{:%Y-%m-%d}.log", std::chrono::system_clock::time_point(days));
}

// Deletes the oldest files until `keep` are left. The sink passes one less than its maximum, to
// leave room for the file it opens next. A folder that cannot be opened gives an empty list, and
// nothing is deleted.
void prune_log_files(const fs::path& dir, std::size_t keep) {
    // The date in the name orders the files: creation times are often missing on Linux.
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        auto name = entry.path().filename().string();
        if (name.starts_with("tavelo") && name.ends_with("log")) files.push_back(entry.path());
    }
    if (files.size() <= keep) return;
    std::sort(files.begin(), files.end());
    // With 5 files and keep 2, indexes 0, 1 and 2 go, since 3 + 2 is not below 5.
    for (std::size_t i = 0; i + keep < files.size(); ++i) {
        if (!fs::remove(files[i], ec))
            std::fprintf(stderr, "tavelo: could not delete old log file %s: %s\n", files[i].c_str(),
                         ec.message().c_str());
    }
}

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::err;
}

// A logger whose records keep their own time and target (spdlog's logger name is fixed per logger).
class RecordLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;
    // Goes straight to the protected `sink_it_`, past the logger's own level check.
    void write(const spdlog::details::log_msg& msg) { sink_it_(msg); }
};

// One record waiting for the writer thread.
struct QueuedRecord {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string target;
    std::string_view file;  // a suffix of __FILE__: static and NUL-terminated
    int line;
    std::string message;
};

}  // namespace

// Our bounded queue that drops the newest line when full (spdlog 1.10's async queue can only block or
// drop the oldest), and the one thread that hands each record to spdlog.
class Writer {
public:
    explicit Writer(const fs::path& dir)
        : sink_(std::make_shared<DailyLogFileSink>(dir, kMaxLogFiles)),
          logger_(std::make_shared<RecordLogger>("tavelo", sink_)) {
        sink_->set_formatter(std::make_unique<LogLineFormatter>());
        logger_->set_level(spdlog::level::trace);  // the filter decides before records are queued
    }

    // Runs on the caller's thread before `start`, so the sink, which has no lock, is not used by
    // two threads at once.
    bool open_initial() { return sink_->open_initial(); }

    void start() {
        thread_ = util::start_thread("log-writer", [this] { run(); });
    }

    void push(QueuedRecord record) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= kQueueCapacityLines) return;  // lossy: the newest line goes
            queue_.push_back(std::move(record));
        }
        cv_.notify_one();
    }

    void flush_and_stop(std::chrono::milliseconds budget) {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the writer cannot miss it between testing its condition
            // and going to sleep. The wait below ends when `run` has written what was queued, or
            // when the budget is spent.
            stopping_ = true;
        }
        cv_.notify_one();
        std::unique_lock lock(mutex_);
        done_cv_.wait_for(lock, budget, [this] { return finished_; });
        lock.unlock();
        if (thread_.joinable()) {
            // A writer stuck past the budget (a hung disk) must not hold up the exit: it is left to end
            // with the process, and the pipeline that owns this writer lives until then.
            if (finished_)
                thread_.join();
            else
                thread_.detach();
        }
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            std::deque<QueuedRecord> batch;
            // Takes the whole queue at once so that the file is written without the lock, and a
            // logging thread does not wait for the disk.
            batch.swap(queue_);
            bool stop = stopping_;
            lock.unlock();
            for (const auto& record : batch) {
                // log_msg only views the record's strings; `batch` keeps them alive until the line
                // has been formatted and written.
                spdlog::details::log_msg msg(record.time,
                                             spdlog::source_loc{record.file.data(), record.line, ""},
                                             record.target, spdlog_level(record.level), record.message);
                logger_->write(msg);
            }
            logger_->flush();
            lock.lock();
            // A record pushed while the batch was being written keeps the loop going, so a stop
            // takes effect only once the queue is empty.
            if (stop && queue_.empty()) break;
        }
        finished_ = true;
        done_cv_.notify_all();
    }

    std::shared_ptr<DailyLogFileSink> sink_;
    std::shared_ptr<RecordLogger> logger_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<QueuedRecord> queue_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

namespace {

struct Pipeline {
    Filter filter;
    std::shared_ptr<Writer> writer;
};

// Set once in `init` before other threads log; read without a lock afterwards.
std::atomic<Pipeline*> g_pipeline{nullptr};
std::atomic<bool> g_log_dir_set{false};
fs::path g_log_dir;
RecordObserver g_observer;

}  // namespace

LoggingGuard::LoggingGuard(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

LoggingGuard::~LoggingGuard() {
    if (writer_) writer_->flush_and_stop(std::chrono::milliseconds(1000));
}

std::optional<fs::path> resolve_log_dir() {
    auto config = platform::app_config_dir();
    if (!config) return std::nullopt;
    return *config / "logs";
}

// Takes no lock, and neither does the read in `write`, so the observer has to be set before other
// threads log.
void set_record_observer(RecordObserver observer) { g_observer = std::move(observer); }

Result<std::unique_ptr<LoggingGuard>> init(const fs::path& log_dir) {
    // The lines carry meeting titles and paths: the folder is the user's alone, also when an earlier
    // build made it readable to others.
    if (!platform::create_private_dirs(log_dir) || ::chmod(log_dir.c_str(), 0700) != 0)
        return make_error("Failed to create log directory");
    if (g_log_dir_set.exchange(true)) return make_error("LOG_DIR already initialized");
    g_log_dir = log_dir;
    panic_hook::install(log_dir);

    auto writer = std::make_shared<Writer>(log_dir);
    if (!writer->open_initial()) return make_error("Failed to create rolling file appender");
    writer->start();

    auto* pipeline = new Pipeline();  // lives for the process; records may arrive until exit
    const char* env = std::getenv("TAVELO_LOG");
    std::optional<Filter> parsed = env ? parse_filter(env) : std::nullopt;
    pipeline->filter = parsed ? *parsed : Filter{};
    pipeline->writer = writer;
    // The release store pairs with the acquire loads in `enabled` and `write`: a thread that sees
    // the pointer also sees the filter and writer filled in.
    g_pipeline.store(pipeline, std::memory_order_release);
    return std::make_unique<LoggingGuard>(writer);
}

// Before `init` sets the folder this falls back to `logs` under the data directory, whereas
// `resolve_log_dir` builds on the config directory.
Result<fs::path> get_log_dir_path() {
    if (g_log_dir_set.load()) return g_log_dir;
    auto data = platform::app_data_dir();
    if (!data) return make_error("Failed to get app data dir: no data directory");
    return *data / "logs";
}

bool enabled(Level level, std::string_view target) {
    auto* pipeline = g_pipeline.load(std::memory_order_acquire);
    return pipeline && pipeline->filter.enabled(level, target);
}

void write(Level level, std::string_view target, const char* file, int line, std::string message) {
    auto* pipeline = g_pipeline.load(std::memory_order_acquire);
    if (!pipeline) return;
    // Lower numbers are more severe, so Warn (2) and Info (3) reach the observer and Debug (4)
    // does not. It runs on the logging thread and gets the text before it is cut or escaped.
    if (g_observer && level <= Level::Info) g_observer(Record{level, target, message});
    if (message.size() > kMaxMessageBytes) message = cut_message(message);
    // The time is taken here, not when the writer gets to the record, so a backlog does not shift
    // the stamps.
    pipeline->writer->push(QueuedRecord{std::chrono::system_clock::now(), level, std::string(target),
                                        project_relative_path(file ? file : ""), line, std::move(message)});
}

}  // namespace tavelo::core::logging
