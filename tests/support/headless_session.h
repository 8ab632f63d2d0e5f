#pragma once

#include "tests/support/temp_dir.h"
#include "util/json.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {

// Path of the built tavelo binary (set by CMake for test programs as TAVELO_BIN).
std::string tavelo_binary();

// Fresh XDG folders (data, config, videos, home) for one or more runs of the program.
struct AppFolders {
    TempDir root{"tavelo-app-"};
    std::filesystem::path data() const { return root.path() / "data"; }
    std::filesystem::path config() const { return root.path() / "config"; }
    std::filesystem::path videos() const { return root.path() / "videos"; }
    std::filesystem::path home() const { return root.path() / "home"; }
    std::filesystem::path app_data() const { return data() / "com.tavelo.ai"; }
    std::filesystem::path log_dir() const { return config() / "com.tavelo.ai" / "logs"; }
    // How many lines of the program's logs hold `text`.
    std::size_t log_lines_with(const std::string& text) const;
    AppFolders();
};

// `tavelo --headless` as a child process: JSON lines in, replies and events out.
class HeadlessSession {
public:
    explicit HeadlessSession(const AppFolders& folders, std::map<std::string, std::string> extra_env = {},
                             std::vector<std::string> extra_args = {});
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    // Sends {"id":n,"cmd":…,"args":…} and waits for the reply with that id (events seen meanwhile are kept).
    util::Json call(const std::string& command, const util::Json& args = util::Json::object(),
                    std::chrono::seconds limit = std::chrono::seconds(60));
    // The two halves of `call`, for calls that overlap: sends and gives the call's id; waits for its reply.
    int send(const std::string& command, const util::Json& args = util::Json::object());
    util::Json reply(int id, std::chrono::seconds limit = std::chrono::seconds(60));
    void send_raw(const std::string& line);
    // Next line as written, unparsed (for replies too large to parse whole), or nullopt.
    std::optional<std::string> next_line(std::chrono::milliseconds limit) { return read_line(limit); }
    // Next line of any kind, or nullopt at end of output / after `limit`.
    std::optional<util::Json> next_message(std::chrono::milliseconds limit);
    // Waits for an event by name among those received (and still to come).
    std::optional<util::Json> wait_event(const std::string& name, std::chrono::milliseconds limit);
    const std::vector<util::Json>& events() const { return events_; }
    pid_t pid() const { return pid_; }

    // Closes stdin (the end of input, as a parent that goes away gives it) without waiting.
    void close_input();
    // Closes stdin and waits for the process; returns its exit status (or -signal).
    int finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string buffer_;
    int next_id_ = 1;
    std::vector<util::Json> events_;
    std::vector<util::Json> unclaimed_replies_;
};

}  // namespace tavelo::testing
