/*
 * Starts the follow-up process of a restart, with the arguments read back from
 * `/proc/self/cmdline` and the current environment. It does not wait for the child or end this
 * process.
 */
#include "shell/page_components/process_control.h"

#include <spawn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

// POSIX leaves this declaration to the program; it must stay outside the namespace to name the C
// library's variable.
extern char** environ;

namespace tavelo::shell {

Result<void> start_new_instance(const std::optional<std::filesystem::path>& program) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Each argument ends in a NUL: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds no
    // extra one.
    for (std::size_t start = 0; start < raw.size();) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) return make_error("Failed to restart: cannot read the command line");
    if (program) args.front() = program->string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers borrow the strings' buffers, so `args` must not change from here until the
    // spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program ? program->c_str() : "/proc/self/exe", nullptr, nullptr, argv.data(),
                         environ);
    // `posix_spawn` returns the error number itself and does not report through `errno`.
    if (rc != 0) return make_error(std::string("Failed to restart: ") + std::strerror(rc));
    return {};
}

}  // namespace tavelo::shell
