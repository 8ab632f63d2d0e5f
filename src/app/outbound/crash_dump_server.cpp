/*
 * Runs in the child process and turns a crash of its parent into a fatal event with a minidump.
 * run_crash_dump_server binds the socket and polls standard input, the listener and the current
 * connection. A full request from the parent goes to report_crash, which writes the dump, releases
 * the parent with one byte and only then sends the event. The loop ends when the parent is gone,
 * and the socket and its folder are then removed.
 */
#include "app/outbound/crash_dump_server.h"

#include "app/outbound/crash_dump_protocol.h"
#include "app/outbound/crash_report_client.h"
#include "app/outbound/minidump_writer.h"
#include "platform/fd.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <utility>

using tavelo::util::Json;

namespace tavelo::app::outbound {
namespace {

constexpr std::chrono::milliseconds kSendWait{5000};
constexpr int kPollMs = 500;

using platform::Fd;

// Has a case for each signal in the client's kCrashSignals; one added there without a case here is
// reported as plain "signal".
const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
    }
    return "signal";
}

// Reads exactly `size` bytes; false at end of stream or on error.
bool read_exact(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The kernel supplies these credentials, recorded when the peer connected, so the peer cannot
// choose them. Process and user must both match.
bool peer_is_parent(int fd, pid_t parent) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.pid == parent && cred.uid == getuid();
}

// The order matters: the dump is read while the parent still waits in its handler, the answer lets
// it go, and the slow sending comes last so that it does not use up the parent's waiting time.
void report_crash(const CrashDumpRequest& request, int connection) {
    std::string dump = write_minidump(request);
    // The parent may die now: everything needed has been read from it.
    char done = kCrashDumpDone;
    (void)!::write(connection, &done, 1);

    CrashReportClient* client = crash_report_client();
    // The answer has already gone out, so without an enabled client the dump is dropped but the
    // parent is not held up.
    if (!client || !client->enabled()) return;
    Json event = CrashReportClient::new_event(CrashLevel::Fatal);
    event.erase("debug_meta");  // the crashed process's modules are in the dump, not ours
    const char* name = signal_name(request.signal);
    // For SIGSEGV with code 1 at address 16 the value reads "Fatal signal SIGSEGV (code 1) at
    // 0x10".
    event["exception"] = {
        {"values",
         Json::array(
             {{{"type", name},
               {"value", fmt::format("Fatal signal {} (code {}) at 0x{:x}", name, request.signal_code,
                                     request.fault_address)},
               {"mechanism",
                {{"type", "minidump"},
                 {"handled", false},
                 {"synthetic", true},
                 {"meta",
                  {{"signal",
                    {{"number", request.signal}, {"code", request.signal_code}, {"name", name}}}}}}}}})}};
    client->capture_event(std::move(event), {{"minidump.dmp", "event.minidump", std::move(dump)}});
    // Waits here because the parent is probably ending: back in the loop, its closed lifeline
    // would end this process too, perhaps before the event is out.
    client->flush(kSendWait);
}

}  // namespace

int run_crash_dump_server(const std::string& socket_path) {
    const pid_t parent = getppid();
    sockaddr_un addr{};
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return 1;
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // The socket file gets its permissions from the mask at bind time, so group and others are
    // shut out from the start; the old mask returns right after.
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (listener.get() < 0 || bound != 0 || ::listen(listener.get(), 4) != 0) return 1;

    Fd connection;
    for (;;) {
        // Second sign of a dead parent besides the lifeline: an orphaned process gets a new
        // parent. The poll timeout makes this test run at least every half second while idle.
        if (getppid() != parent) break;
        pollfd fds[3] = {
            {STDIN_FILENO, POLLIN, 0}, {listener.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
        // Without a connection just the first two entries are polled, and the third keeps its
        // revents of 0.
        int ready = ::poll(fds, connection.get() >= 0 ? 3 : 2, kPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Standard input is the parent's lifeline: it closes when the parent ends.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char sink[256];
            // Bytes that arrive are thrown away; end of stream or an error means the parent is
            // gone.
            if (::read(STDIN_FILENO, sink, sizeof sink) <= 0) break;
        }
        if (fds[1].revents & POLLIN) {
            Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A new connection from the parent replaces the one before it.
            if (peer.get() >= 0 && peer_is_parent(peer.get(), parent)) connection.reset(peer.release());
        }
        if (connection.get() >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            CrashDumpRequest request;
            // A connection that closes or breaks off within a request is given up, but the
            // listener stays open for another.
            if (!read_exact(connection.get(), &request, sizeof request)) {
                connection.reset();
                continue;
            }
            if (request.magic == CrashDumpRequest::kMagic && request.pid == parent)
                report_crash(request, connection.get());
        }
    }
    ::unlink(socket_path.c_str());
    // The private folder around the socket was made for this run only.
    ::rmdir(std::filesystem::path(socket_path).parent_path().c_str());
    return 0;
}

}  // namespace tavelo::app::outbound
