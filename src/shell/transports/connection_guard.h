#pragma once

// The page server's front door on the loopback port. The HTTP library restarts its read time-out with
// every line it receives, so a client that trickles a header line now and then holds one of its threads
// for as long as it likes, and a thousand of them stall every call. The guard reads each request head
// itself, with one deadline for the whole head and a cap on the connections still sending theirs (the
// oldest gives way), then hands the complete request to the server over a private Unix socket with
// "Connection: close" and relays the reply. Every connection carries one request.

#include "platform/fd.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavelo::shell {

struct ConnectionGuardLimits {
    std::chrono::milliseconds head_deadline{5000};  // for the whole head, however it arrives
    std::size_t max_pending = 256;                  // connections whose head is not complete yet
    std::size_t max_relays = 512;                   // complete requests being answered
    int backlog = 1024;                             // the server's pool several times over
    std::size_t max_head_bytes = 16 * 1024;
};

class ConnectionGuard {
public:
    // Listens on 127.0.0.1:`port` (0: a free port).
    static util::Result<std::unique_ptr<ConnectionGuard>> listen(std::uint16_t port,
                                                                 ConnectionGuardLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    std::uint16_t port() const { return port_; }
    // Serves until stop(): complete requests go to the server listening at `server_socket`.
    void run(const std::string& server_socket);
    // Any thread; ends run() and every relay.
    void stop();
    // Any thread: waits until no reply is being relayed, at most until `deadline`, so replies the server has
    // written reach their clients before stop().
    void wait_for_relays(std::chrono::steady_clock::time_point deadline);

private:
    struct Relay;
    ConnectionGuard(platform::Fd listen_fd, platform::Fd wake_fd, std::uint16_t port,
                    ConnectionGuardLimits limits);
    void hand_over(platform::Fd client, std::string request, const std::string& server_socket);
    void reap_relays(bool all);

    platform::Fd listen_fd_;
    platform::Fd wake_fd_;
    std::uint16_t port_;
    ConnectionGuardLimits limits_;
    std::atomic<bool> stopping_{false};
    std::mutex relays_mutex_;
    std::condition_variable relay_done_;
    std::list<std::unique_ptr<Relay>> relays_;
};

}  // namespace tavelo::shell
