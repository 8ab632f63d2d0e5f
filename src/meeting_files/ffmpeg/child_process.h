#pragma once

// A child process with its three standard streams on pipes, run without a shell. The owner reaps it:
// dropping a running child kills it first, so no zombie and no stray encoder outlive a recording.

#include "platform/fd.h"
#include "util/result.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavelo::meeting_files::ffmpeg {

// How a child ended, worded as the recording logs expect it ("exit status: 1", "signal: 9").
struct ExitStatus {
    int code = -1;   // exit code, or -1 after a signal
    int signal = 0;  // terminating signal, or 0
    bool success() const { return signal == 0 && code == 0; }
    std::string text() const;
};

enum class StdinMode { Pipe, Closed };

class ChildProcess {
public:
    // Starts `program` (an absolute path, never searched) with `args`. The error text is the system's.
    static util::Result<ChildProcess> spawn(const std::filesystem::path& program,
                                            const std::vector<std::string>& args, StdinMode stdin_mode);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Writes all of `bytes`, waiting at most `timeout` for the child to take each part.
    util::Result<void> write_stdin(std::span<const std::byte> bytes, std::chrono::milliseconds timeout);
    // Writes what the pipe takes within `timeout`; the count may be short, or 0.
    util::Result<std::size_t> write_some(std::span<const std::byte> bytes, std::chrono::milliseconds timeout);
    void close_stdin();

    // Reads what is available on stdout/stderr within `timeout`, appending to the given strings (stderr is
    // kept to its last `stderr_limit` bytes). False once both pipes reached their end.
    bool drain(std::string& out, std::string& err, std::chrono::milliseconds timeout,
               std::size_t stderr_limit = 64 * 1024);

    // Waits for the end while draining both pipes; kills the child when `timeout` passes.
    util::Result<ExitStatus> wait(std::string& out, std::string& err, std::chrono::milliseconds timeout);
    void kill();
    pid_t pid() const { return pid_; }
    int stdout_fd() const { return out_fd_.get(); }
    int stderr_fd() const { return err_fd_.get(); }

private:
    ChildProcess() = default;
    void release() noexcept;

    pid_t pid_ = -1;
    platform::Fd in_fd_;
    platform::Fd out_fd_;
    platform::Fd err_fd_;
    bool reaped_ = false;
    ExitStatus status_;
};

struct ProcessOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a program to its end: `input` goes to stdin while stdout and stderr are drained at the same time,
// so a chatty child never blocks. Past `timeout` the child is killed and the run fails.
util::Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        std::span<const std::byte> input, StdinMode stdin_mode,
                                        std::chrono::milliseconds timeout);

}  // namespace tavelo::meeting_files::ffmpeg
