/*
 * Checks a path or web address and starts the desktop's opener on it as a child process. open_path
 * and open_url refuse unsuitable input before anything is started, then meet in spawn_opener,
 * where OpenWait decides who collects the child: this thread or the background reaper.
 */
#include "platform/opener.h"

#include "platform/child_reaper.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

extern char** environ;

namespace tavelo::platform {
namespace {

constexpr const char* kOpenerProgram = "xdg-open";

// Longer ones are no address or file a person opens, and would only fail in exec ("Argument list too
// long") after a process was started for them.
constexpr std::size_t kMaxUrlBytes = 8192;
constexpr std::size_t kMaxPathBytes = 4096;  // PATH_MAX

constexpr auto kOutcomeWait = std::chrono::seconds(5);
constexpr auto kOutcomePoll = std::chrono::milliseconds(20);

// Polls for about 250 rounds of 20 ms at most. A child collected here is gone and must not reach
// the reaper as well; one still running at the deadline is handed over.
Result<void> opener_outcome(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kOutcomeWait;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return make_error(std::strerror(errno));
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status))
                return make_error("the opener exited with status " + std::to_string(WEXITSTATUS(status)));
            return make_error("the opener ended abnormally");
        }
        if (std::chrono::steady_clock::now() >= until) {
            reap_in_background(pid);
            return {};
        }
        std::this_thread::sleep_for(kOutcomePoll);
    }
}

Result<void> spawn_opener(const std::string& target, OpenWait wait) {
    std::string program = kOpenerProgram;
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself, so errno is not consulted.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return make_error(std::strerror(rc));
    if (wait == OpenWait::WaitForExit) {
        int status = 0;
        // Only a signal restarts the wait. The exit status is dropped here; ForOutcome is the mode
        // that reports it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    } else if (wait == OpenWait::ForOutcome) {
        return opener_outcome(pid);
    } else {
        reap_in_background(pid);
    }
    return {};
}

}  // namespace

bool is_web_url(const std::string& url) {
    std::string_view rest;
    if (url.rfind("https://", 0) == 0)
        rest = std::string_view(url).substr(8);
    else if (url.rfind("http://", 0) == 0)
        rest = std::string_view(url).substr(7);
    else
        return false;
    auto host_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, host_end);
    // Cuts user information at the last "@", and the port after that: user@host:80 leaves host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    auto host = authority.substr(0, authority.find(':'));
    // A bracketed IPv6 host holds colons itself, so [::1]:80 is cut after the bracket; with no
    // closing one, npos + 1 is 0 and the empty host is refused.
    if (authority.starts_with("[")) host = authority.substr(0, authority.find(']') + 1);
    // The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return !host.empty();
}

Result<void> open_path(const std::filesystem::path& path, OpenWait wait) {
    if (path.native().size() > kMaxPathBytes)
        return make_error("the path is too long (at most " + std::to_string(kMaxPathBytes) + " bytes)");
    std::error_code ec;
    // Fails for a path that does not exist; a relative one is then refused, as it would not begin
    // with "/".
    auto canonical = std::filesystem::canonical(path, ec);
    // A folder the user deleted still goes to the opener, which reports it itself.
    if (ec && path.is_absolute())
        canonical = path.lexically_normal();
    else if (ec)
        return make_error(ec.message());
    return spawn_opener(canonical.string(), wait);
}

Result<void> open_url(const std::string& url, OpenWait wait) {
    if (url.size() > kMaxUrlBytes)
        return make_error("the address is too long (at most " + std::to_string(kMaxUrlBytes) + " bytes)");
    if (!is_web_url(url)) return make_error("only http and https addresses can be opened");
    return spawn_opener(url, wait);
}

}  // namespace tavelo::platform
