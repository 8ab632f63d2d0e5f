/*
 * Starts a child process that can dump this one, and installs signal handlers that call on it in a
 * crash. start_crash_dump_process clears old folders, makes a private one, spawns the same
 * executable in the server role, connects to its socket and installs the handlers last.
 * on_crash_signal then sends the crash context, waits for one byte and hands the signal on to the
 * earlier handler or the default action. It finds the connection in g_socket_fd, which must
 * therefore be set before the handlers are installed.
 */
#include "app/outbound/crash_dump_protocol.h"
#include "app/outbound/crash_reporting.h"
#include "core/logging/panic_hook.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

extern char** environ;

namespace tavelo::app::outbound {
namespace {

namespace fs = std::filesystem;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Upper limit on how long a stuck crash-dump process can hold up the end of a crashed one.
constexpr int kDumpWaitMs = 5000;
constexpr std::chrono::milliseconds kConnectWait{3000};

// Read by the signal handler; written once before it is installed.
int g_socket_fd = -1;
// Filled by the handler, off the (possibly small) alternate signal stack; one crash per process.
CrashDumpRequest g_request;
// Entry i belongs to kCrashSignals[i]; install_handlers fills it and on_crash_signal looks it up
// by the same index.
struct sigaction g_previous[std::size(kCrashSignals)];
// Set by the first signal and never cleared, so g_request is filled once and a later signal goes
// straight to the hand-on at the end of the handler.
std::atomic<bool> g_handling{false};

// Sends the rest again after a short write or an interruption and gives up on other failures.
// MSG_NOSIGNAL matters here: if the child is gone, a SIGPIPE could end the process in place of the
// signal being handled.
void write_all(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n, size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: fills a fixed-size request, writes it, waits a bounded time for the answer.
void on_crash_signal(int sig, siginfo_t* info, void* context) {
    if (!g_handling.exchange(true) && g_socket_fd >= 0) {
        CrashDumpRequest& request = g_request;
        request.pid = static_cast<std::int32_t>(getpid());
        request.tid = static_cast<std::int32_t>(syscall(SYS_gettid));
        request.signal = sig;
        request.signal_code = info ? info->si_code : 0;
        request.fault_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
        if (auto* uc = static_cast<ucontext_t*>(context)) {
            // The registers are copied as raw bytes, so both arrays must have the same size: 23
            // values of 8 bytes, 184 in all.
            static_assert(sizeof request.registers == sizeof uc->uc_mcontext.gregs);
            std::memcpy(request.registers, uc->uc_mcontext.gregs, sizeof request.registers);
            // The pointer can be null; has_float_state then stays 0 and tells the reader that
            // float_state holds nothing.
            if (uc->uc_mcontext.fpregs) {
                std::memcpy(request.float_state, uc->uc_mcontext.fpregs, sizeof request.float_state);
                request.has_float_state = 1;
            }
        }
        // The struct can go over as raw bytes because the child runs the same executable and so
        // has the same layout. Its size is 24 bytes for the six 32-bit fields, 8 for the address,
        // 184 for the registers and 512 for the float state: 728.
        write_all(g_socket_fd, &request, sizeof request);
        pollfd answer{g_socket_fd, POLLIN, 0};
        // The process has to stay alive here while the child reads from it. A closed connection
        // also makes poll return, so a dead child does not cost the full wait.
        if (::poll(&answer, 1, kDumpWaitMs) > 0) {
            char done;
            (void)!::read(g_socket_fd, &done, 1);
        }
    }
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] != sig) continue;
        const struct sigaction& prev = g_previous[i];
        // SA_SIGINFO tells which of the two handler forms was stored, and each form must be called
        // with its own arguments.
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) return prev.sa_sigaction(sig, info, context);
        if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN &&
            prev.sa_handler)
            return prev.sa_handler(sig);
    }
    // With no earlier handler the default action takes over. The signal is blocked while this
    // handler runs, so the raised one is delivered on return and the process ends with the
    // original signal as its status.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Used both for the sweep and for the new folder, so that a later run looks where this one left
// its folder. The runtime folder counts only if it is an absolute path to an existing directory.
fs::path private_folder_base() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::error_code ec;
        if (fs::is_directory(runtime, ec)) return runtime;
    }
    return fs::temp_directory_path();
}

// True when something listens on the socket at `path` (a live run's crash-dump process).
bool socket_is_live(const fs::path& path) {
    sockaddr_un addr{};
    std::string text = path.string();
    // The path needs a terminating zero inside sun_path, so with its 108 bytes on Linux 107
    // characters are the most that fit.
    if (text.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return true;  // cannot tell: leave it
    // Only a refused connection shows that nobody listens any more. Other errors count as live,
    // which keeps the folder.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
}

// Folders that runs ended by kill -9 or a power cut left behind: ours, older than a minute (a run that is
// just starting has an empty one) and with no live socket inside.
void sweep_stale_crash_folders(const fs::path& base) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const auto name = entry.path().filename().string();
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name fails the directory
        // test instead of leading the sweep elsewhere.
        if (!name.starts_with("tavelo-crash-") || ::lstat(entry.path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        std::error_code time_ec;
        auto modified = fs::last_write_time(entry.path(), time_ec);
        if (time_ec || now - modified < std::chrono::minutes(1)) continue;
        bool live = false;
        std::vector<fs::path> sockets;
        for (const auto& inner : fs::directory_iterator(entry.path(), time_ec)) {
            if (!inner.path().filename().string().starts_with("temp-socket-")) continue;
            if (socket_is_live(inner.path())) live = true;
            sockets.push_back(inner.path());
        }
        if (live) continue;
        // Just the sockets are unlinked; rmdir fails on a folder that still holds something else,
        // and that folder stays.
        for (const auto& socket : sockets) ::unlink(socket.c_str());
        ::rmdir(entry.path().c_str());
    }
}

Result<fs::path> own_executable() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return make_error("cannot find the executable");
    // readlink writes no terminating zero, so the length has to come from its return value.
    return fs::path(std::string(buffer, static_cast<std::size_t>(n)));
}

void install_handlers() {
    core::logging::panic_hook::ensure_alternate_signal_stack();  // the main thread's overflow is reported
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_crash_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // Stores the earlier action for the hand-on. Install once per process: a second pass would
        // store on_crash_signal as its own predecessor.
        sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
}

}  // namespace

Result<std::shared_ptr<CrashDumpProcess>> start_crash_dump_process() {
    auto exe = own_executable();
    if (!exe) return std::move(exe).take_error();

    sweep_stale_crash_folders(private_folder_base());
    std::string folder_template = (private_folder_base() / "tavelo-crash-XXXXXX").string();
    // Replaces the X characters in the string itself and creates the folder with access for its
    // owner alone, so the string is the real path from here on.
    if (!mkdtemp(folder_template.data())) return make_error("cannot create the crash-dump folder");
    auto process = std::make_shared<CrashDumpProcess>();
    process->socket_path = fs::path(folder_template) / ("temp-socket-" + random_uuid_hex());

    int lifeline_ends[2];
    // Close-on-exec keeps the write end out of the child; if the child held a copy, its standard
    // input would never reach end of stream. The copy made by dup2 below does not carry the flag,
    // so the read end survives as standard input.
    if (pipe2(lifeline_ends, O_CLOEXEC) != 0) return make_error("cannot create the crash-dump pipe");
    platform::Fd lifeline_read(lifeline_ends[0]);
    platform::Fd lifeline_write(lifeline_ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lifeline_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string exe_text = exe->string();
    std::string argument = "--crash-reporter-server=" + process->socket_path.string();
    char* argv[] = {exe_text.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, exe_text.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    lifeline_read.reset();
    if (spawned != 0) return make_error("cannot start the crash-dump process");
    process->pid = pid;
    // Held open for the rest of the run: the child ends when it closes with this process.
    process->lifeline_fd = lifeline_write.release();
    // Yama may allow ptrace only by ancestors; the crash-dump process is our child, so name it.
    prctl(PR_SET_PTRACER, pid, 0, 0, 0);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = process->socket_path.string();
    if (path.size() >= sizeof addr.sun_path) return make_error("crash-dump socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + kConnectWait;
    for (;;) {
        // The child needs time to bind and listen, so early attempts fail. Each one takes a fresh
        // socket and is followed by a 5 ms pause, until kConnectWait has passed.
        platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Held open for the rest of the run: the crash handler writes to it.
            process->socket_fd = fd.release();
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return make_error("cannot reach the crash-dump process");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The handler tests this descriptor, so it comes before install_handlers; the other way round,
    // a crash in between would go unreported.
    g_socket_fd = process->socket_fd;
    install_handlers();
    return process;
}

}  // namespace tavelo::app::outbound
