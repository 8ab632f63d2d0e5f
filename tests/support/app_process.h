#pragma once

#include "tests/support/headless_session.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {

// The program's environment over `folders`: this process's environment, the XDG folders and `extra`.
std::map<std::string, std::string> app_environment(const AppFolders& folders,
                                                   const std::map<std::string, std::string>& extra = {});

// `tavelo` as a child process with `args`; with none, under the test peers' display, the desktop window.
// The page script, when given, is evaluated after every page load (test hooks on). Standard output and
// error go to files (sanitizer reports land in the latter).
class AppProcess {
public:
    AppProcess(const AppFolders& folders, const std::string& page_script,
               std::map<std::string, std::string> extra_env = {}, std::vector<std::string> args = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // The rest of the first log line holding `marker`, once one is written (checked every 100 ms).
    std::optional<std::string> wait_log(const std::string& marker, std::chrono::seconds limit);
    bool alive();
    // Waits for the process to end by itself: its exit code, -signal, or nullopt after `limit`.
    std::optional<int> wait_exit(std::chrono::seconds limit);
    // SIGTERM, then the exit status as wait_exit gives it.
    std::optional<int> terminate();
    std::string stdout_text() const;
    // Everything the program has logged so far.
    std::string log_text() const;
    std::string stderr_text() const;
    pid_t pid() const { return pid_; }

private:
    const AppFolders& folders_;
    std::string stdout_path_;
    std::string stderr_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// True when a sanitizer wrote a report into `text`.
bool has_sanitizer_report(const std::string& text);

}  // namespace tavelo::testing
