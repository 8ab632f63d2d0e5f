/*
 * Runs the program as a child process over two pipes and speaks its line protocol, one JSON object
 * a line each way. send() writes a numbered command, read_line() cuts the output into lines and
 * next_message() parses them. Events are kept in events_ as they pass, and replies that the
 * current caller did not want go to unclaimed_replies_, so calls and event waits can overlap.
 * AppFolders supplies the folders of a run, and finish() or the destructor ends the child.
 */
#include "tests/support/headless_session.h"

#include "tests/support/app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

using tavelo::util::Json;

namespace tavelo::testing {
namespace fs = std::filesystem;

std::string tavelo_binary() {
    const char* bin = std::getenv("TAVELO_BIN");
#ifdef TAVELO_BIN_PATH
    if (!bin) bin = TAVELO_BIN_PATH;
#endif
    if (!bin) throw std::runtime_error("TAVELO_BIN is not set");
    return bin;
}

std::size_t AppFolders::log_lines_with(const std::string& text) const {
    std::size_t count = 0;
    std::error_code ec;
    // With an error code, a missing log folder gives an empty range and so a count of 0 instead of
    // an exception. A line that holds the text twice counts once.
    for (const auto& entry : std::filesystem::directory_iterator(log_dir(), ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    }
    return count;
}

AppFolders::AppFolders() {
    for (const auto& dir : {data(), config(), videos(), home()}) fs::create_directories(dir);
    // The model hosts default to the public repositories; tests never reach them (a closed loopback port
    // unless a test points TAVELO_DEPLOYMENT elsewhere).
    const fs::path app_config = fs::path(config()) / "com.tavelo.ai";
    fs::create_directories(app_config);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a session starts.
    std::ofstream(app_config / "deployment.json")
        << R"({"model_host_url":"http://127.0.0.1:9","parakeet_model_host_url":"http://127.0.0.1:9"})";
}

HeadlessSession::HeadlessSession(const AppFolders& folders, std::map<std::string, std::string> extra_env,
                                 std::vector<std::string> extra_args) {
    auto env = app_environment(folders, extra_env);
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once every string is in place, since growing the vector could move
    // the text they point to; the arguments below follow the same rule.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string bin = tavelo_binary();
    std::vector<std::string> args{bin, "--headless"};
    for (auto& a : extra_args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2];
    // dup2 leaves close-on-exec off for 0 and 1, so those are the only pipe ends the child keeps.
    // If it inherited the write end of its own stdin, it would never see the end of input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error("could not start " + bin);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    // This holds for the whole process: a write to a child that has exited then fails in
    // send_raw() instead of killing the test program.
    signal(SIGPIPE, SIG_IGN);
}

HeadlessSession::~HeadlessSession() {
    // finish() sets pid_ to -1 once the child is reaped, so a number the system may have reused is
    // not killed.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (stdout_fd_ >= 0) close(stdout_fd_);
}

void HeadlessSession::send_raw(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    // write may take only part of the data: of 6 bytes, 4 taken leave p 4 further on and left at
    // 2.
    while (left) {
        ssize_t n = write(stdin_fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to tavelo failed");
        p += n, left -= static_cast<std::size_t>(n);
    }
}

std::optional<std::string> HeadlessSession::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t searched = 0;  // a long line is searched once, not again with every piece
    for (;;) {
        // The buffer is searched before the clock is checked, so a line already received is
        // returned even with a zero limit. With "ab", a newline and "cd" buffered, it returns "ab"
        // and leaves "cd" for the next call.
        auto nl = buffer_.find('\n', searched);
        searched = buffer_.size();
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{stdout_fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready <= 0) continue;
        char chunk[65536];
        ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<Json> HeadlessSession::next_message(std::chrono::milliseconds limit) {
    auto line = read_line(limit);
    if (!line) return std::nullopt;
    Json message = Json::parse(*line);
    if (message.contains("event")) events_.push_back(message);
    return message;
}

int HeadlessSession::send(const std::string& command, const Json& args) {
    int id = next_id_++;
    send_raw(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    return id;
}

Json HeadlessSession::reply(int id, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The reply may have been read already, while another reply or an event was awaited.
    for (auto it = unclaimed_replies_.begin(); it != unclaimed_replies_.end(); ++it)
        if ((*it)["id"] == id) {
            Json reply = *it;
            unclaimed_replies_.erase(it);
            return reply;
        }
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = next_message(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!message) break;
        if (!message->contains("id")) continue;
        if ((*message)["id"] == id) return *message;
        // Belongs to another call in flight, and is kept for that call's own reply().
        unclaimed_replies_.push_back(*message);
    }
    throw std::runtime_error("no reply to call " + std::to_string(id));
}

Json HeadlessSession::call(const std::string& command, const Json& args, std::chrono::seconds limit) {
    const int id = send(command, args);
    try {
        return reply(id, limit);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("no reply to " + command);
    }
}

std::optional<Json> HeadlessSession::wait_event(const std::string& name, std::chrono::milliseconds limit) {
    // Events stay in the list, so a second wait for the same name returns the same first event at
    // once.
    for (const auto& e : events_)
        if (e["event"] == name) return e;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = next_message(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!message) break;
        if (message->contains("event") && (*message)["event"] == name) return *message;
        if (message->contains("id")) unclaimed_replies_.push_back(*message);
    }
    return std::nullopt;
}

void HeadlessSession::close_input() {
    if (stdin_fd_ >= 0) close(stdin_fd_), stdin_fd_ = -1;
}

int HeadlessSession::finish(std::chrono::seconds limit) {
    close_input();
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Drain stdout so the child never blocks on a full pipe.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // The child is gone, but its last lines may still be in the pipe; reading them records
            // late events.
            while (next_message(std::chrono::milliseconds(50))) {}
            // Exit code 3 gives 3; death by signal 9 gives -9.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        next_message(std::chrono::milliseconds(50));
    }
    // Outside the range of exit codes and negated signals. pid_ is kept, so the destructor still
    // kills the child.
    return -1000;
}

}  // namespace tavelo::testing
