/*
 * Leaves a crash file in the log folder when the process dies from a fatal signal, std::terminate
 * or panic(). install() copies what the handlers need into fixed globals and only then registers
 * them. The three paths compete for g_in_signal; the first to set it writes the file through the
 * shared buffers. The terminate and panic paths also hand their text to the fatal sink, which the
 * signal path leaves alone. Signals and terminate then pass control to the earlier handler, while
 * panic() ends the process itself.
 */
#include "core/logging/panic_hook.h"

#include "core/logging/log.h"
#include "platform/fd.h"
#include "util/alternate_signal_stack.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

namespace tavelo::core::logging::panic_hook {
namespace {

// g_previous_actions is filled and searched by position in this list, so both keep the same order
// and length.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;
constexpr int kMaxFrames = 64;

// Copied at install so the signal path needs no allocation.
char g_log_dir[kPathCapacity];
std::atomic<bool> g_installed{false};
std::function<void(const std::string&)> g_fatal_sink;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[sizeof(kFatalSignals) / sizeof(int)];
// Never cleared once set: a fault inside the report, or the abort that follows it, finds it true
// and leaves the buffers and the file alone.
std::atomic<bool> g_in_signal{false};

// Appends text to a fixed buffer; safe in a signal handler.
struct Buffer {
    char data[16384];
    std::size_t size = 0;
    void add(const char* text, std::size_t n) {
        // Text beyond the 16384 bytes is cut off, so a very long message shortens the report
        // instead of overrunning the buffer.
        n = std::min(n, sizeof(data) - size);
        std::memcpy(data + size, text, n);
        size += n;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void clear() { size = 0; }
    // Collects the digits from the right, pads with zeros up to width, then emits them in reverse:
    // 7 with width 2 gives "07". A minus sign comes on top of the width.
    void add_number(long value, int width) {
        char digits[24];
        int n = 0;
        bool negative = value < 0;
        unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 20);
        while (n < width) digits[n++] = '0';
        if (negative) add("-");
        while (n) add(&digits[--n], 1);
    }
};

// One report per process (g_in_signal admits one writer), so its buffers need not live on the stack,
// which may be a small alternate signal stack.
Buffer g_report;
Buffer g_crash_path;

struct CivilTime {
    long year;
    int month, day, hour, minute, second;
    long nanos;
    long offset_seconds;
};

// Local time without localtime_r (not async-signal-safe): the offset read at install time.
long g_utc_offset_seconds = 0;

// Shifts the UTC clock by the stored offset and does the calendar in plain integer arithmetic,
// with years counted from March so that a leap day falls at the end. Day 0 becomes 719468: era 4,
// yoe 369, doy 306, mp 10, which gives 1 January and, after the year correction, 1970.
CivilTime local_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = ts.tv_sec + g_utc_offset_seconds;
    // Rounds down for times before 1970 as well: t = -1 gives day -1 and second 86399, where plain
    // division would give day 0 and a negative second.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    // Howard Hinnant's civil_from_days.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the extra one.
    return CivilTime{static_cast<long>(y + (m <= 2)),
                     static_cast<int>(m),
                     static_cast<int>(d),
                     static_cast<int>(secs / 3600),
                     static_cast<int>(secs / 60 % 60),
                     static_cast<int>(secs % 60),
                     ts.tv_nsec,
                     g_utc_offset_seconds};
}

void add_rfc3339(Buffer& b, const CivilTime& t) {
    b.add_number(t.year, 4), b.add("-"), b.add_number(t.month, 2), b.add("-"), b.add_number(t.day, 2);
    b.add("T"), b.add_number(t.hour, 2), b.add(":"), b.add_number(t.minute, 2), b.add(":");
    b.add_number(t.second, 2);
    // Trailing zeros are dropped and the width shrinks with them, which keeps the leading ones:
    // 5000000 ns becomes 5 with width 3, written ".005". Zero must be skipped, as the loop would
    // never end on it.
    if (t.nanos) {
        long nanos = t.nanos;
        int width = 9;
        while (nanos % 10 == 0) nanos /= 10, --width;
        b.add("."), b.add_number(nanos, width);
    }
    long off = t.offset_seconds;
    b.add(off < 0 ? "-" : "+");
    // The sign is already written, so hours and minutes come from the absolute value: -12600 gives
    // "-03:30".
    if (off < 0) off = -off;
    b.add_number(off / 3600, 2), b.add(":"), b.add_number(off / 60 % 60, 2);
}

// Opens crash_YYYYMMDDTHHMMSS.log, or a numbered sibling when that second is taken.
int open_crash_file(const CivilTime& t) {
    Buffer& path = g_crash_path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path.clear();
        path.add(g_log_dir), path.add("/crash_");
        path.add_number(t.year, 4), path.add_number(t.month, 2), path.add_number(t.day, 2), path.add("T");
        path.add_number(t.hour, 2), path.add_number(t.minute, 2), path.add_number(t.second, 2);
        // The first try has no suffix; later ones run from "_1" to "_99".
        if (attempt) path.add("_"), path.add_number(attempt, 1);
        path.add(".log");
        path.add("\0", 1);
        // O_EXCL makes creation fail when the name exists, so an earlier report is never
        // overwritten. Only that failure leads to the next name; others, such as a missing folder,
        // go back to the caller at once.
        int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Continues after a partial write; an error or a zero count drops the rest, since a dying process
// has nobody to report it to.
void write_all(int fd, const char* data, std::size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n, size -= static_cast<std::size_t>(n);
    }
}

char g_process_name[17];

// Threads inherit the process name; one still carrying it was never given a name of its own.
void thread_name(char* out, std::size_t capacity) {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    const char* shown = name;
    // On Linux the main thread's id equals the process id, so it is recognised whatever its name
    // is.
    if (gettid() == getpid())
        shown = "main";
    else if (!name[0] || std::strcmp(name, g_process_name) == 0)
        shown = "unnamed";
    std::strncpy(out, shown, capacity - 1);
    out[capacity - 1] = '\0';
}

// Writes one crash file; async-signal-safe.
void write_crash_file(const char* location, const char* message) {
    // Still empty before install(), in which case a panic() reaches the sink and stderr but leaves
    // no file.
    if (!g_log_dir[0]) return;
    CivilTime when = local_now();
    platform::Fd fd(open_crash_file(when));  // closing is async-signal-safe
    if (!fd) return;
    char thread[32];
    thread_name(thread, sizeof thread);
    Buffer& b = g_report;
    b.clear();
    b.add("CRASH REPORT\ntimestamp: ");
    add_rfc3339(b, local_now());
    b.add("\nthread: "), b.add(thread);
    b.add("\nlocation: "), b.add(location);
    b.add("\nmessage: "), b.add(message);
    b.add("\nbacktrace:\n");
    // The header goes out before the stack is walked, so it is already in the file should
    // unwinding a damaged stack fault again.
    write_all(fd.get(), b.data, b.size);
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // Writes straight to the descriptor; backtrace_symbols would allocate its result, which a
    // signal handler must not do.
    backtrace_symbols_fd(frames, count, fd.get());
    write_all(fd.get(), "\n", 1);
}

// Allocates through fmt and std::string, so it is called from on_terminate() and panic() but not
// from on_fatal_signal().
void send_fatal(const std::string& message, const std::string& location) {
    if (g_fatal_sink) g_fatal_sink(fmt::format("PANIC: {} at {}", message, location));
}

const char* signal_message(int sig) {
    switch (sig) {
        case SIGSEGV: return "fatal signal SIGSEGV (invalid memory access)";
        case SIGBUS: return "fatal signal SIGBUS (bus error)";
        case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
        case SIGILL: return "fatal signal SIGILL (illegal instruction)";
        case SIGABRT: return "fatal signal SIGABRT (abort)";
    }
    return "fatal signal";
}

// A second fatal signal skips the file but is still chained, so the earlier handler gets its turn
// either way.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    if (!g_in_signal.exchange(true)) write_crash_file("unknown", signal_message(sig));
    // Chain to whoever was installed before us (the crash-dump client), else the default action.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != sig) continue;
        const struct sigaction& prev = g_previous_actions[i];
        // The flag tells which member of the handler union is valid; reading the other would call
        // a function with the wrong signature.
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) return prev.sa_sigaction(sig, info, context);
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
            return prev.sa_handler(sig);
        }
    }
    // The signal is blocked while its handler runs, so the raised one stays pending and ends the
    // process by the default action on return. An earlier SIG_IGN ends here too.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Rethrows the current exception to get at its text: what() for standard exceptions, the value
// itself for strings. Another type, or a terminate without an exception, keeps "unknown panic".
void on_terminate() {
    std::string message = "unknown panic";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (const std::string& s) {
            message = s;
        } catch (const char* s) {
            message = s;
        } catch (...) {}
    }
    // Also keeps the abort below from writing a second report.
    if (!g_in_signal.exchange(true)) write_crash_file("unknown", message.c_str());
    send_fatal(message, "unknown");
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there was no earlier handler or it returned, as a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

void ensure_alternate_signal_stack() { util::ensure_alternate_signal_stack(); }

// Repeats the layout that write_crash_file() assembles piece by piece without allocating; a change
// to one has to be made in the other.
std::string format_report(std::string_view timestamp, std::string_view thread, std::string_view location,
                          std::string_view message, std::string_view backtrace) {
    return fmt::format("CRASH REPORT\ntimestamp: {}\nthread: {}\nlocation: {}\nmessage: {}\nbacktrace:\n{}\n",
                       timestamp, thread, location, message, backtrace);
}

void set_fatal_message_sink(std::function<void(const std::string&)> sink) { g_fatal_sink = std::move(sink); }

void install(const std::filesystem::path& log_dir) {
    // A second run would save our own handlers as the previous ones, and chaining would then call
    // itself without end.
    if (g_installed.exchange(true)) return;
    // Copies at most one byte less than the capacity; the zero-initialised global supplies the
    // terminator.
    std::strncpy(g_log_dir, log_dir.c_str(), kPathCapacity - 1);
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    g_utc_offset_seconds = local.tm_gmtoff;
    prctl(PR_GET_NAME, g_process_name, 0, 0, 0);
    ensure_alternate_signal_stack();  // an overflow of the main thread's stack is still reported
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside a signal handler
    // From here on the handlers can fire, so the folder, offset and process name they read must be
    // set above.
    g_previous_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        // SA_ONSTACK moves the handler to the alternate stack; without it a stack overflow would
        // leave the handler no room to run.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
}

// Writes the file before calling the sink, so the report exists even if the sink fails. The
// location reads file:line:column.
void panic(std::string_view message, std::source_location where) {
    std::string location =
        fmt::format("{}:{}:{}", project_relative_path(where.file_name()), where.line(), where.column());
    std::string text(message);
    if (!g_in_signal.exchange(true)) write_crash_file(location.c_str(), text.c_str());
    send_fatal(text, location);
    std::fprintf(stderr, "thread panicked at %s:\n%s\n", location.c_str(), text.c_str());
    // Skips destructors and exit handlers, and raises no SIGABRT, so neither the terminate handler
    // nor the signal handlers run after a panic.
    std::_Exit(101);
}

}  // namespace tavelo::core::logging::panic_hook
