// Part of every program that links whisper.cpp itself (tests, benchmarks), so that its threads wait as the
// application's do (src/main.cpp sets the policy before it loads the library). Here libgomp comes with the
// program and reads the environment before main, when setenv cannot reach it yet (libc sets its environment
// up after this runs): with nothing said there, the program starts once more with the policy added.
#include "platform/inference_wait_policy.h"

#include <link.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::platform {
namespace {

// Whether libgomp came with the program (a program that links whisper.cpp but none of its code has not).
bool libgomp_loaded() {
    bool found = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (std::string_view(info->dlpi_name).find("/libgomp.so") == std::string_view::npos) return 0;
            *static_cast<bool*>(data) = true;
            return 1;
        },
        &found);
    return found;
}

// Before any library's initialiser and with no thread running; the program's own environment is `envp`.
void start_again_with_inference_wait_policy(int /*argc*/, char** argv, char** envp) {
    if (says_how_inference_threads_wait(envp) || !libgomp_loaded()) return;
    std::string entry = std::string(kInferenceWaitVariable) + "=" + kInferenceWaitValue;
    std::vector<char*> environment;
    for (char** e = envp; *e; ++e) environment.push_back(*e);
    environment.push_back(entry.data());
    environment.push_back(nullptr);
    ::execve("/proc/self/exe", argv, environment.data());
    // Not started again (no /proc, the file replaced): the threads wait as libgomp's default has them.
}

}  // namespace

// The dynamic loader calls these before every initialiser of the libraries the program loaded.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kInferenceWaitAtStart)(int, char**, char**) =
    start_again_with_inference_wait_policy;

}  // namespace tavelo::platform
