// The executable holds the crash-dump role and nothing else, so that process maps only what the role needs.
// Every other role lives in an application library beside the executable, loaded before anything else
// happens: libtavelo.so with the desktop window, libtavelo-windowless.so for the roles without one.
#include "app/launch_options.h"
#include "app/outbound/crash_dump_server.h"
#include "app/outbound/crash_reporting.h"
#include "platform/inference_wait_policy.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kCrashServerArg = "--crash-reporter-server";
constexpr std::string_view kWindowLibrary = "libtavelo.so";
constexpr std::string_view kWindowlessLibrary = "libtavelo-windowless.so";
constexpr const char* kEntry = "tavelo_run";
constexpr int kCannotStart = 101;

// The socket path of "--crash-reporter-server=<path>" (empty without "=").
std::optional<std::string> crash_server_socket(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with(kCrashServerArg)) continue;
        auto eq = arg.find('=');
        return std::string(eq == std::string_view::npos ? "" : arg.substr(eq + 1));
    }
    return std::nullopt;
}

// Beside the executable, however the program was started.
std::string library_path(std::string_view library) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string_view exe(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    auto slash = exe.rfind('/');
    return std::string(slash == std::string_view::npos ? "." : exe.substr(0, slash)) + "/" +
           std::string(library);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavelo::app::outbound;
    if (auto socket = crash_server_socket(argc, argv)) {
        // Crash reporting first, then serving; no window, no log line.
        auto crash_reports = start_crash_reporting(ProcessRole::CrashDump);
        return run_crash_dump_server(*socket);
    }
    const bool window =
        tavelo::app::parse_launch_options(argc, argv).mode == tavelo::core::ShellMode::Desktop;
    const std::string path = library_path(window ? kWindowLibrary : kWindowlessLibrary);
    // Read by the inference library's threading runtime as the library loads it, once.
    tavelo::platform::set_inference_wait_policy();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* run = library ? reinterpret_cast<int (*)(int, char**)>(dlsym(library, kEntry)) : nullptr;
    if (!run) {
        std::fprintf(stderr, "tavelo: cannot load the application library: %s\n", dlerror());
        return kCannotStart;
    }
    return run(argc, argv);
}
