/*
 * Checks the logging functions in two ways. Line layout, filtering, pruning and the report
 * template are called directly with fixed inputs. Crash reports need a process that dies, so
 * crash_in_child forks, installs the panic hook in the child, runs a crashing body there, and
 * hands the parent the exit status and the text of the crash file.
 */
#include "core/logging/logging.h"
#include "core/logging/panic_hook.h"
#include "tests/support/temp_dir.h"
#include "util/dedicated_thread.h"
#include "util/own_thread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

namespace tavelo::core::logging {
namespace {

using namespace std::chrono;

// Builds a UTC time, as sys_days counts days with no time zone. The expected texts, which end in
// Z, thus hold on a machine in any zone.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us};
}

TEST(LogLine, HasTheFixedLayout) {
    auto when = at(2026, 2, 18, 9, 30, 12, 123456);
    EXPECT_EQ(format_line(when, Level::Info, "app_lib", "src/app/run.cpp", 42, "Started"),
              "2026-02-18T09:30:12.123456Z  INFO app_lib: src/app/run.cpp:42: Started\n");
    EXPECT_EQ(format_line(when, Level::Warn, "frontend", "", 0, "hi"),
              "2026-02-18T09:30:12.123456Z  WARN frontend: hi\n");
    EXPECT_EQ(format_line(when, Level::Error, "x", "f.cpp", 0, "m"),
              "2026-02-18T09:30:12.123456Z ERROR x: f.cpp: m\n");
    // The last microsecond of a day still belongs to that day's file; nothing is rounded up to the
    // next.
    EXPECT_EQ(log_file_name(at(2026, 2, 18, 23, 59, 59, 999999)), "tavelo.2026-02-18.log");
}

// An argument's control bytes never reach the file raw: one record stays one line of text.
TEST(LogLine, EscapesControlBytesOfTheMessage) {
    // The explicit length 10 (5 + 1 + 4) keeps the zero byte and what follows it, where a plain
    // literal would end at "model". Line feed, carriage return and tab get short escapes, other
    // control bytes get hex, and UTF-8 text passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("model\0name", 10), "model\\x00name"},
        {"a\nFAKE  INFO app_lib: forged", "a\\nFAKE  INFO app_lib: forged"},
        {"cr\r tab\t esc\x1b[31m del\x7f", "cr\\r tab\\t esc\\x1b[31m del\\x7f"},
        {"Встреча «план» 🚀", "Встреча «план» 🚀"},
    };
    const auto when = at(2026, 2, 18, 9, 30, 12, 0);
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(format_line(when, Level::Info, "app_lib", "", 0, message),
                  "2026-02-18T09:30:12.000000Z  INFO app_lib: " + shown + "\n");
    }
}

TEST(LogFilter, DirectivesAndFallback) {
    struct Case {
        const char* directives;
        bool valid;
        Level level;
        const char* target;
        bool passes;
    };
    // A directive for a target also covers what lies below it after "::", so app_lib reaches
    // app_lib::x, but app_lib::database does not reach app_lib::databases. The more specific
    // directive wins over the bare level. With no bare level, other targets are off, even at info.
    const Case cases[] = {
        {"debug", true, Level::Debug, "app_lib", true},
        {"debug", true, Level::Trace, "app_lib", false},
        {"warn", true, Level::Info, "app_lib", false},
        {"WARN", true, Level::Warn, "app_lib", true},
        {"info,app_lib::database=trace", true, Level::Trace, "app_lib::database", true},
        {"info,app_lib::database=trace", true, Level::Trace, "app_lib::databases", false},
        {"info,app_lib::database=trace", true, Level::Debug, "app_lib", false},
        {"app_lib=debug", true, Level::Debug, "app_lib::x", true},
        {"app_lib=debug", true, Level::Info, "other", false},
        {"nonsense", false, Level::Debug, "", true},
        {"x=", false, Level::Debug, "", true},
        {"", false, Level::Debug, "", true},
    };
    for (const auto& c : cases) {
        auto filter = parse_filter(c.directives);
        EXPECT_EQ(filter.has_value(), c.valid) << c.directives;
        // A text that does not parse gives no filter, and the default one takes over; the last
        // three rows expect it to let debug through.
        Filter effective = filter ? *filter : Filter{};
        EXPECT_EQ(effective.enabled(c.level, c.target), c.passes) << c.directives << " " << c.target;
    }
}

TEST(LogPruning, KeepsTheNewestByDateInNameAndNeverCrashFiles) {
    testing::TempDir dir;
    // The files are written out of date order. By time of writing the newest two would be those of
    // the 16th and 17th, while the names say the 17th and 18th, so the checks below tell the two
    // rules apart.
    for (const char* name : {"tavelo.2026-02-15.log", "tavelo.2026-02-18.log", "tavelo.2026-02-16.log",
                             "tavelo.2026-02-17.log", "crash_20260215T093012.log", "notes.txt"})
        std::ofstream(dir / name) << "x";
    // The limit of 2 counts the dated log files alone: the crash file and the notes neither use it
    // up nor get removed.
    prune_log_files(dir.path(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "tavelo.2026-02-15.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tavelo.2026-02-16.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tavelo.2026-02-17.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tavelo.2026-02-18.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "crash_20260215T093012.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

// Returns the first crash file found, or an empty text when there is none, which then fails the
// callers' searches.
std::string read_crash_file(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("crash_")) {
            std::ifstream in(entry.path());
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return {};
}

// Runs `body` in a child process with the panic hook installed; returns the crash file's text.
template <class Body>
std::string crash_in_child(Body body, int* exit_status) {
    // Made before the fork, so that parent and child know the same path.
    testing::TempDir dir;
    pid_t pid = fork();
    if (pid == 0) {
        panic_hook::install(dir.path());
        body();
        // Reached only when the body returns, that is, when nothing crashed. _exit skips the
        // destructors and exit handlers the child copied from the parent, so they do not run
        // twice.
        _exit(0);
    }
    int status = 0;
    // The child must have ended before the folder is read, or the report could be missing or half
    // written.
    waitpid(pid, &status, 0);
    *exit_status = status;
    return read_crash_file(dir.path());
}

TEST(PanicReport, FatalSignalWritesTheCrashFile) {
    int status = 0;
    std::string report = crash_in_child([] { raise(SIGSEGV); }, &status);
    // The hook does not swallow the signal: after the report is written, the process still dies of
    // it, and the parent can see which one it was.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(report.starts_with("CRASH REPORT\ntimestamp: ")) << report;
    EXPECT_NE(report.find("\nlocation: unknown\nmessage: fatal signal SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("\nbacktrace:\n"), std::string::npos);
}

// Never reached; read at every level so the recursion is neither folded into a loop nor warned about.
volatile int g_depth_limit = INT_MAX;

// Each level takes at least 1 KiB, so a stack of 8 MiB runs out before 8,192 levels, far below
// INT_MAX. The volatile frame keeps that space in use, and adding frame[0] after the call keeps it
// from becoming a tail call.
[[gnu::noinline]] int run_off_the_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == g_depth_limit) return 0;
    return run_off_the_stack(depth + 1) + frame[0];
}

// A stack that some library gave the thread first, too small for a report.
void give_a_small_alternate_stack() {
    // Static, because sigaltstack keeps the address and the memory must outlive this function. The
    // size is the least the system accepts.
    static std::vector<char> small(static_cast<std::size_t>(sysconf(_SC_MINSIGSTKSZ)));
    stack_t stack{};
    stack.ss_sp = small.data();
    stack.ss_size = small.size();
    sigaltstack(&stack, nullptr);
}

// The sanitizer runtime gives each thread four times the platform's signal stack, 32 KiB on processors
// without AVX-512: the report must fit well inside that, above the kernel's signal frame.
TEST(PanicReport, ACrashOnASmallAlternateStackIsReported) {
    int status = 0;
    std::string report = crash_in_child(
        [] {
            std::thread([] {
                static std::vector<char> small(16 * 1024);
                stack_t stack{};
                stack.ss_sp = small.data();
                stack.ss_size = small.size();
                sigaltstack(&stack, nullptr);
                // raise signals the calling thread, and an alternate stack belongs to one thread,
                // so both calls must be made in the same one.
                raise(SIGSEGV);
            }).join();
        },
        &status);
    EXPECT_NE(report.find("\nmessage: fatal signal SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("\nbacktrace:\n"), std::string::npos) << report;
}

// A handler cannot run on a stack that is used up, so each of these threads needs an alternate one
// before it overflows. The second and third rows ask for none themselves: start_thread and
// DedicatedThread have to provide it.
TEST(PanicReport, AnOverflowedStackIsReported) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"main thread", [] { run_off_the_stack(0); }},
        {"a thread of ours", [] { util::start_thread("overflow", [] { run_off_the_stack(0); }).join(); }},
        {"an engine's inference thread",
         [] {
             util::DedicatedThread inference("inference");
             inference.run([] { return run_off_the_stack(0); });
         }},
        {"a thread that had a small alternate stack",
         [] {
             std::thread([] {
                 // The order matters: the small stack is in place first, so the next call must
                 // notice that it is too small and replace it, not merely see that one exists.
                 give_a_small_alternate_stack();
                 panic_hook::ensure_alternate_signal_stack();
                 run_off_the_stack(0);
             }).join();
         }},
    };
    for (const Case& c : cases) {
        int status = 0;
        std::string report = crash_in_child(c.body, &status);
        // Accepts any end but a normal exit with 0, which is what a body that returned would give.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_NE(report.find("\nmessage: fatal signal SIGSEGV"), std::string::npos)
            << c.name << ": " << report;
        EXPECT_NE(report.find("\nbacktrace:\n"), std::string::npos) << c.name;
    }
}

TEST(PanicReport, UncaughtExceptionCarriesItsMessageAndOwnPanicsTheirLocation) {
    int status = 0;
    std::string report = crash_in_child(
        [] {
            std::thread([] {
                throw std::out_of_range("index out of range: the len is 3 but the index is 7");
            }).join();
        },
        &status);
    // The closing line feed in the searched text shows that the message is written whole, with
    // nothing after it.
    EXPECT_NE(report.find("message: index out of range: the len is 3 but the index is 7\n"),
              std::string::npos)
        << report;

    report =
        crash_in_child([] { panic_hook::panic("Failed to initialize database: disk I/O error"); }, &status);
    // A panic of the program's own exits with 101 instead of dying of a signal. Its location is
    // that of the caller, this file; the search stops at the colon, so moving the line does not
    // break the test.
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(report.find("location: tests/shell/logging_test.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find("message: Failed to initialize database: disk I/O error\n"), std::string::npos);
}

TEST(PanicReport, TemplateIsFilledInOrder) {
    // The template adds the last line feed itself, as "bt" comes without one.
    EXPECT_EQ(
        panic_hook::format_report("T", "worker", "a.cpp:1:2", "boom", "bt"),
        "CRASH REPORT\ntimestamp: T\nthread: worker\nlocation: a.cpp:1:2\nmessage: boom\nbacktrace:\nbt\n");
}

}  // namespace
}  // namespace tavelo::core::logging
