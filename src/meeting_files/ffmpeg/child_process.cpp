/*
 * Runs another program with its output, its error text and, on request, its input going through
 * pipes, and bounds writing, reading and waiting by timeouts. The parent's pipe ends are
 * non-blocking, so one thread can feed the child and collect what it prints without both sides
 * stalling on a full pipe. A process is spawned, fed, told that its input has ended, then waited
 * for while its outputs are drained; `run_process` does all of this under one deadline. `pid_` and
 * `reaped_` together say whether there is still a process to kill and collect, which every path
 * that ends one must keep true.
 */
#include "meeting_files/ffmpeg/child_process.h"

#include "platform/sigpipe_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

using tavelo::util::make_error;
using tavelo::util::Result;

extern char** environ;

namespace tavelo::meeting_files::ffmpeg {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Capped at one second and never negative, so the value fits poll's int: 5 s left gives 1000,
    // a deadline already past gives 0. Callers loop and ask again.
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what one pipe has now; false at its end (or on a hard error).
bool read_some(platform::Fd& fd, std::string& into, std::size_t limit) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            // Keeps the newest bytes: with a limit of 10 and 12 bytes held, the first 2 go. For
            // error text this saves the last words before an exit.
            if (into.size() > limit) into.erase(0, into.size() - limit);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // An empty pipe is not a closed one: the descriptor stays open for the next round.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fd.reset();
        return false;
    }
}

}  // namespace

std::string ExitStatus::text() const {
    if (signal != 0) return fmt::format("signal: {}", signal);
    return fmt::format("exit status: {}", code);
}

// Starts `program` with the child's pipe ends as its standard streams and keeps the opposite ends.
// The path is used as given, with no search through PATH.
Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, StdinMode stdin_mode) {
    // Read and write ends of a pipe, each closed by its owner unless handed to the child.
    struct Pipe {
        platform::Fd read, write;
        bool open() {
            int ends[2] = {-1, -1};
            // Close-on-exec keeps these descriptors out of the child and of any other program
            // started meanwhile. A stray copy of a write end would hold back the end of file its
            // reader waits for.
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            read.reset(ends[0]);
            write.reset(ends[1]);
            return true;
        }
    };
    Pipe in_pipe, out_pipe, err_pipe;
    if (stdin_mode == StdinMode::Pipe && !in_pipe.open()) return make_error(std::strerror(errno));
    if (!out_pipe.open() || !err_pipe.open()) return make_error(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_mode == StdinMode::Pipe)
        posix_spawn_file_actions_adddup2(&actions, in_pipe.read.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), STDERR_FILENO);

    // The child starts with default signal handling and no blocked signals, whatever this thread has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal ignored by the parent stays ignored across exec, so SIGPIPE is put back to its
    // default for the child.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program_text = program.string();
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    // argv needs writable strings, so the arguments are copied. `copies` must not change or go
    // away before posix_spawn returns, as argv points into it.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0) return make_error(std::strerror(rc));

    ChildProcess child;
    child.pid_ = pid;
    child.in_fd_ = std::move(in_pipe.write);
    child.out_fd_ = std::move(out_pipe.read);
    child.err_fd_ = std::move(err_pipe.read);
    // Only the parent's ends become non-blocking; the child's ends are separate and still block as
    // programs expect. The parent's copies of the child's ends close when the local pipes go out
    // of scope, so the child's exit can show as end of file here.
    set_nonblocking(child.out_fd_.get());
    set_nonblocking(child.err_fd_.get());
    if (child.in_fd_) set_nonblocking(child.in_fd_.get());
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        // The source is left with no process, so its destructor kills nothing.
        pid_ = std::exchange(other.pid_, -1);
        in_fd_ = std::move(other.in_fd_);
        out_fd_ = std::move(other.out_fd_);
        err_fd_ = std::move(other.err_fd_);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
    in_fd_.reset();
    out_fd_.reset();
    err_fd_.reset();
    // A child still running is killed and collected, so that no zombie remains; dropping the
    // object therefore ends its process.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    pid_ = -1;
    reaped_ = false;
}

// Writes until all is taken or time runs out, and returns the count, which may be short or zero
// without being an error. The deadline is checked after a write attempt, so even a zero timeout
// tries once.
Result<std::size_t> ChildProcess::write_some(std::span<const std::byte> bytes,
                                             std::chrono::milliseconds timeout) {
    if (!in_fd_) return make_error(std::strerror(EPIPE));
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole
    // program; with the guard it is handled as an EPIPE error.
    platform::SigpipeGuard guard;
    const auto deadline = Clock::now() + timeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(in_fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return make_error(std::strerror(errno));
        if (Clock::now() >= deadline) break;
        pollfd pfd{in_fd_.get(), POLLOUT, 0};
        ::poll(&pfd, 1, std::max(1, remaining_ms(deadline)));
    }
    return written;
}

Result<void> ChildProcess::write_stdin(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) {
    auto written = write_some(bytes, timeout);
    if (!written) return std::move(written).take_error();
    if (*written < bytes.size()) return make_error("timed out writing to the child process");
    return {};
}

// The child sees end of input only once this end is closed; a program that reads to the end would
// otherwise keep waiting.
void ChildProcess::close_stdin() { in_fd_.reset(); }

// Waits up to `timeout` for output and appends what is there. False means both pipes have ended; a
// wait that brought nothing still gives true.
bool ChildProcess::drain(std::string& out, std::string& err, std::chrono::milliseconds timeout,
                         std::size_t stderr_limit) {
    if (!out_fd_ && !err_fd_) return false;
    pollfd fds[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
    int rc = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (rc <= 0) return true;
    if (out_fd_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        read_some(out_fd_, out, 256 * 1024 * 1024);
    if (err_fd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_some(err_fd_, err, stderr_limit);
    return out_fd_ || err_fd_;
}

Result<ExitStatus> ChildProcess::wait(std::string& out, std::string& err, std::chrono::milliseconds timeout) {
    if (reaped_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Waits at most 50 ms at a time, so an exit is noticed soon even when the child prints
        // nothing. Draining here also keeps a child with much output from blocking on a full pipe
        // and never exiting.
        drain(out, err, std::chrono::milliseconds(std::max(1, std::min(remaining_ms(deadline), 50))));
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done < 0 && errno != EINTR) return make_error(std::strerror(errno));
        if (done == pid_) {
            // Take what is left in the pipes (unless a grandchild keeps them open).
            for (int i = 0; i < 20 && drain(out, err, std::chrono::milliseconds(10)); ++i) {}
            reaped_ = true;
            status_ = WIFEXITED(status) ? ExitStatus{WEXITSTATUS(status), 0}
                                        : ExitStatus{-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
            return status_;
        }
        if (Clock::now() >= deadline) {
            // On a timeout the child is already dead and collected when the error returns.
            kill();
            return make_error(fmt::format("timed out after {} ms", timeout.count()));
        }
    }
}

void ChildProcess::kill() {
    in_fd_.reset();
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        // Marks the process as collected, so a later `wait` returns the stored status and
        // `release` does not signal a pid the system may have given to another process.
        reaped_ = true;
        status_ = ExitStatus{-1, SIGKILL};
    }
}

// An error here means the run itself failed: no start, a broken input pipe or a timeout. A program
// that ran and exited with a failure code still returns its output, so callers must check `status`
// too.
Result<ProcessOutput> run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::span<const std::byte> input, StdinMode stdin_mode,
                                  std::chrono::milliseconds timeout) {
    auto spawned = ChildProcess::spawn(program, args, stdin_mode);
    if (!spawned) return std::move(spawned).take_error();
    ChildProcess child = std::move(spawned).value();
    ProcessOutput output;
    const auto deadline = Clock::now() + timeout;

    if (stdin_mode == StdinMode::Pipe) {
        // Feed stdin in slices, draining the outputs between them, so neither side can fill up.
        std::size_t at = 0;
        while (at < input.size()) {
            if (Clock::now() >= deadline) {
                child.kill();
                return make_error(fmt::format("timed out after {} ms", timeout.count()));
            }
            auto written = child.write_some(input.subspan(at), std::chrono::milliseconds(20));
            if (!written) {
                child.kill();
                return std::move(written).take_error();
            }
            // A slice may be taken in part or not at all; the next round goes on from the first
            // byte not yet taken.
            at += *written;
            child.drain(output.out, output.err, std::chrono::milliseconds(0));
        }
        child.close_stdin();
    }
    // Waiting gets only what feeding left: with a 60 s timeout and 10 s spent on input, 50 s
    // remain. At least 1 ms is passed on, even when the deadline has just gone by.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = child.wait(output.out, output.err, std::max(left, std::chrono::milliseconds(1)));
    if (!status) return std::move(status).take_error();
    output.status = *status;
    return output;
}

}  // namespace tavelo::meeting_files::ffmpeg
