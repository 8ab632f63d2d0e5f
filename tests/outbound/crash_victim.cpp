// A program that starts crash reporting the way the application does, then crashes (SIGSEGV).
// argv[1]: log folder. With "--crash-reporter-server=<path>" it serves as its own crash-dump process.
#include "app/outbound/crash_dump_server.h"
#include "app/outbound/crash_log_bridge.h"
#include "app/outbound/crash_reporting.h"
#include "core/logging/logging.h"

#include <cstdio>
#include <string_view>

namespace {
[[gnu::noinline]] void crash_here(volatile int* where) { *where = 42; }
}  // namespace

int main(int argc, char** argv) {
    using namespace tavelo::app::outbound;
    constexpr std::string_view kServerArg = "--crash-reporter-server=";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(kServerArg)) {
            auto reports = start_crash_reporting(ProcessRole::CrashDump);
            return run_crash_dump_server(std::string(arg.substr(kServerArg.size())));
        }
    }
    if (argc < 2) return 2;
    auto reports = start_crash_reporting(ProcessRole::Main);
    auto dumper = start_crash_dump_process();
    if (!dumper) {
        std::fprintf(stderr, "crash-dump process: %s\n", dumper.error().c_str());
        return 3;
    }
    connect_crash_report_bridge();
    auto logging_guard = tavelo::core::logging::init(argv[1]);
    if (!logging_guard) return 4;
    std::printf("%d\n", (*dumper)->pid);
    std::fflush(stdout);
    crash_here(nullptr);
    return 0;
}
