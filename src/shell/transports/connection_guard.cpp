/*
 * Accepts loopback TCP connections, holds them until the request head is complete, then relays
 * that one request and its reply to and from a server on a Unix socket. run() is a single-threaded
 * epoll loop that owns the unfinished connections; hand_over() moves a complete one to a thread of
 * its own. The list of relays is shared by the loop, the relay threads and stop(), under
 * relays_mutex_. stop() wakes the loop and shuts the relays' sockets down, wait_for_relays() can
 * then wait up to a deadline, and the destructor joins what is left. run() must have returned
 * before the object is destroyed.
 */
#include "shell/transports/connection_guard.h"

#include "core/logging/log.h"
#include "platform/fd.h"
#include "util/own_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::serve";
constexpr std::size_t kChunkBytes = 64 * 1024;
// A request body may arrive slowly, but not slower than this on average.
constexpr std::size_t kMinBodyBytesPerSecond = 1 << 20;

using Clock = std::chrono::steady_clock;

using platform::Fd;

// For header names, which HTTP compares without regard to case. The casts matter because
// std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The head as the server gets it: one request per connection, and the body's length.
struct Rewritten {
    std::string head;
    std::size_t body_bytes = 0;
};

// Copies the head line by line, leaving out Connection and Keep-Alive and ending with its own
// Connection: close, so relay_request() can take the server's end of stream as the end of the
// reply. Returns nothing for a head that is not to be forwarded: no request line, a header without
// a colon, a Transfer-Encoding or a malformed Content-Length.
std::optional<Rewritten> rewrite_head(std::string_view head) {
    Rewritten out;
    bool first = true;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        if (line.empty()) break;
        if (first) {
            out.head.append(line).append("\r\n");
            first = false;
            continue;
        }
        auto colon = line.find(':');
        std::string_view name = trim(line.substr(0, colon));
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "Connection") || iequals(name, "Keep-Alive")) continue;
        // Request bodies come with their length; chunked uploads are no page's.
        if (iequals(name, "Transfer-Encoding")) return std::nullopt;
        if (iequals(name, "Content-Length")) {
            // Eighteen digits reach at most 999999999999999999, which fits 64 bits, so std::stoull
            // cannot overflow. The digit check also refuses signs, which std::stoull would accept.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            out.body_bytes = std::stoull(std::string(value));
        }
        out.head.append(line).append("\r\n");
    }
    if (first) return std::nullopt;
    out.head.append("Connection: close\r\n\r\n");
    return out;
}

// Sends all bytes or returns false. When the socket is full it polls for room in slices of at most
// a second until the deadline, which is looked at only then. The socket must be non-blocking, or
// send() itself would wait past the deadline. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE that could end the process.
bool write_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

Fd connect_unix(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero: with Linux's 108 bytes, 107 characters fit and 108
    // are refused.
    if (path.size() >= sizeof addr.sun_path) return Fd();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Fd();
    return fd;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// One handed-over connection and its thread. client and server repeat the numbers of sockets the
// thread owns, so that stop() can shut them down; -1 means there is nothing to shut down. Once
// done is set, joining the thread takes no real wait.
struct ConnectionGuard::Relay {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int> client{-1};
    std::atomic<int> server{-1};
};

namespace {

// One request out, its reply back; ends when the server has answered, the client left or time ran out.
void relay_request(int client_fd, const std::string& request, int server_fd,
                   std::chrono::milliseconds head_deadline, const std::atomic<bool>& stopping) {
    // run() hands a request over only after finding the blank line, so this search succeeds. The 4
    // keeps that blank line with the head.
    auto head_end = request.find("\r\n\r\n");
    auto rewritten = rewrite_head(std::string_view(request).substr(0, head_end + 4));
    if (!rewritten) {
        static constexpr std::string_view kBad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        (void)write_all(client_fd, kBad.data(), kBad.size(), Clock::now() + head_deadline);
        return;
    }
    // connect_unix() leaves the socket blocking, while write_all()'s deadline needs it
    // non-blocking. The client was accepted that way already.
    set_nonblocking(server_fd);

    // The body: what came with the head, then the rest within a deadline that grows with its length.
    std::string_view early = std::string_view(request).substr(head_end + 4);
    // Bytes beyond the declared length are cut off, so a second request sent along with the first
    // is not forwarded. With Content-Length 10 and 14 bytes after the head, early shrinks to 10
    // and body_left is 0; with 4 bytes, body_left is 6.
    early = early.substr(0, std::min(early.size(), rewritten->body_bytes));
    std::size_t body_left = rewritten->body_bytes - early.size();
    // Whole seconds only: a 10 MiB body adds 10 seconds to head_deadline, and one below 1 MiB adds
    // none.
    auto body_deadline =
        Clock::now() + head_deadline + std::chrono::seconds(rewritten->body_bytes / kMinBodyBytesPerSecond);
    bool sending = write_all(server_fd, rewritten->head.data(), rewritten->head.size(), body_deadline) &&
                   write_all(server_fd, early.data(), early.size(), body_deadline);
    std::vector<char> buffer(kChunkBytes);
    while (sending && body_left > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(body_deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd p[2] = {{client_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
        // Waking at least once a second lets the loop look at stopping and the deadline even when
        // both sockets are silent.
        if (::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return;
        if (stopping) return;
        if (p[1].revents) break;  // the server answered early (a refusal): pass that on
        if (!p[0].revents) continue;
        ssize_t n = ::recv(client_fd, buffer.data(), std::min(buffer.size(), body_left), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        body_left -= static_cast<std::size_t>(n);
        // A failed write only ends the sending: the server may have answered before it stopped
        // reading, and the loop below can still pass that on.
        sending = write_all(server_fd, buffer.data(), static_cast<std::size_t>(n), body_deadline);
    }

    // The reply, for as long as it takes (an event stream lasts); a client that leaves ends it, so the
    // server releases whatever produced it.
    short client_events = POLLIN;
    for (;;) {
        pollfd p[2] = {{server_fd, POLLIN, 0}, {client_fd, client_events, 0}};
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
        if (stopping) return;
        if (p[1].revents & (POLLHUP | POLLERR)) return;
        if (p[1].revents & POLLIN) {
            // Bytes after the request are dropped. A client that only stopped sending may still read:
            // one that left is noticed when the next write fails.
            char drop[512];
            if (::recv(client_fd, drop, sizeof drop, 0) == 0) client_events = 0;
        }
        if (!p[0].revents) continue;
        ssize_t n = ::recv(server_fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        // A reader slower than this for a whole minute is gone.
        if (!write_all(client_fd, buffer.data(), static_cast<std::size_t>(n),
                       Clock::now() + std::chrono::minutes(1)))
            return;
    }
}

}  // namespace

Result<std::unique_ptr<ConnectionGuard>> ConnectionGuard::listen(std::uint16_t port,
                                                                 ConnectionGuardLimits limits) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return make_error(std::strerror(errno));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), limits.backlog) != 0)
        return make_error(std::strerror(errno));
    // With port 0 the kernel picks a free port, so the number stored in the object is read back
    // from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) return make_error(std::strerror(errno));
    return std::unique_ptr<ConnectionGuard>(
        new ConnectionGuard(std::move(fd), std::move(wake), ntohs(addr.sin_port), limits));
}

ConnectionGuard::ConnectionGuard(Fd listen_fd, Fd wake_fd, std::uint16_t port, ConnectionGuardLimits limits)
    : listen_fd_(std::move(listen_fd)), wake_fd_(std::move(wake_fd)), port_(port), limits_(limits) {}

ConnectionGuard::~ConnectionGuard() {
    // The order matters: joining first could wait on a relay whose event stream goes on. The relay
    // threads use this object, so they must all be joined before its members go.
    stop();
    reap_relays(/*all=*/true);
}

void ConnectionGuard::stop() {
    // Set before the lock is taken. hand_over() tests it under that lock, so a new relay is either
    // already in the list for the loop below or is refused.
    stopping_ = true;
    std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
    std::lock_guard lock(relays_mutex_);
    for (auto& relay : relays_) {
        // Wakes a relay blocked on either side; the relay closes its sockets itself.
        if (int fd = relay->client.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (int fd = relay->server.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

// Only waits; joining is left to reap_relays(). Returns at once when there are no relays, and at
// the deadline even if some still run.
void ConnectionGuard::wait_for_relays(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(relays_mutex_);
    relay_done_.wait_until(lock, deadline, [this] {
        return std::all_of(relays_.begin(), relays_.end(),
                           [](const auto& relay) { return relay->done.load(); });
    });
}

void ConnectionGuard::reap_relays(bool all) {
    std::list<std::unique_ptr<Relay>> finished;
    {
        std::lock_guard lock(relays_mutex_);
        for (auto it = relays_.begin(); it != relays_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = relays_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock, because a relay takes relays_mutex_ on its way out and would
    // otherwise deadlock with a join of all.
    for (auto& relay : finished) relay->thread.join();
}

void ConnectionGuard::hand_over(Fd client, std::string request, const std::string& server_socket) {
    reap_relays(/*all=*/false);
    std::lock_guard lock(relays_mutex_);
    // At the limit, or while stopping, the client is dropped without a reply.
    if (relays_.size() >= limits_.max_relays || stopping_) return;
    auto relay = std::make_unique<Relay>();
    Relay* r = relay.get();
    // Read before client moves into the lambda below.
    r->client = client.get();
    // Started with the lock held: the thread has to take it to publish its server socket, so it
    // cannot finish before relays_ owns the Relay that r points to.
    r->thread = util::start_thread("serve-relay", [this, r, client = std::move(client),
                                                   request = std::move(request), server_socket]() mutable {
        Fd server = connect_unix(server_socket);
        {
            std::lock_guard lock(relays_mutex_);
            // If stop() has already been through the list, stopping_ is set and the test below
            // skips the relay; if not, it will find this number and shut the socket down.
            r->server = server.get();
        }
        if (server && !stopping_)
            relay_request(client.get(), request, server.get(), limits_.head_deadline, stopping_);
        {
            // stop() shuts these down under the same lock: never a number already reused.
            std::lock_guard lock(relays_mutex_);
            r->client = -1;
            r->server = -1;
        }
        server.close();
        client.close();
        {
            std::lock_guard lock(relays_mutex_);
            // Changed under the lock so that wait_for_relays() cannot miss it between testing its
            // condition and going to sleep.
            r->done = true;
        }
        relay_done_.notify_all();
    });
    relays_.push_back(std::move(relay));
}

// Blocks the calling thread until stop() is called or epoll fails. Connections still without a
// full head are dropped at the end, while relays go on by themselves.
void ConnectionGuard::run(const std::string& server_socket) {
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_.get();
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listen_fd_.get(), &ev);
    ev.data.fd = wake_fd_.get();
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake_fd_.get(), &ev);

    struct Pending {
        Fd fd;
        std::string head;
        Clock::time_point deadline;
    };
    // Oldest first: the same deadline for all, so the front expires first and gives way first.
    std::list<Pending> pending;
    // Leads from the number epoll reports to the list entry. List iterators stay valid while other
    // entries come and go, but an entry must leave both containers together.
    std::unordered_map<int, std::list<Pending>::iterator> by_fd;
    auto drop = [&](std::list<Pending>::iterator it) {
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, it->fd.get(), nullptr);
        // Goes before the list entry, which holds the number used as the key.
        by_fd.erase(it->fd.get());
        pending.erase(it);
    };

    std::vector<epoll_event> events(256);
    std::vector<char> buffer(kChunkBytes);
    while (!stopping_) {
        int timeout = 1000;
        if (!pending.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().deadline -
                                                                              Clock::now());
            // The cast cuts off fractions, so 0.4 ms left would count as 0 and the loop would spin
            // until the deadline; the extra millisecond prevents that. An overdue -5 is clamped to
            // 0, and 5000 to 1000.
            timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
        }
        int n = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno != EINTR) break;
        // An interrupted wait gives -1, which means no events here, yet expired connections are
        // still dropped below.
        for (int i = 0; i < std::max(n, 0); ++i) {
            int fd = events[static_cast<std::size_t>(i)].data.fd;
            // Not drained, so it stays readable; stop() sets stopping_ before writing, and the
            // loop condition ends the run.
            if (fd == wake_fd_.get()) continue;
            if (fd == listen_fd_.get()) {
                // Takes all waiting connections until accept4() fails, normally because none is
                // left.
                for (;;) {
                    Fd client(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                    if (!client) break;
                    if (pending.size() >= limits_.max_pending) drop(pending.begin());
                    const int number = client.get();
                    pending.push_back({std::move(client), {}, Clock::now() + limits_.head_deadline});
                    by_fd[number] = std::prev(pending.end());
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.fd = number;
                    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, number, &cev);
                }
                continue;
            }
            auto found = by_fd.find(fd);
            // An earlier event in this batch may have dropped the connection to make room for a
            // new one.
            if (found == by_fd.end()) continue;
            auto it = found->second;
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            // Also covers a number reused within the batch: the old event then finds the new
            // connection, which may have nothing to read yet.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                drop(it);
                continue;
            }
            // Search only where the end of the head can newly be.
            std::size_t from = it->head.size() >= 3 ? it->head.size() - 3 : 0;
            it->head.append(buffer.data(), static_cast<std::size_t>(got));
            // With 100 bytes held, the search starts at 97, so an end mark split into three old
            // bytes and one new one is still found.
            if (it->head.find("\r\n\r\n", from) != std::string::npos) {
                ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
                // Text and socket are moved out before the entry is erased. The socket has left
                // epoll by now, so any further bytes are the relay's to read.
                std::string request = std::move(it->head);
                Fd client = std::move(it->fd);
                by_fd.erase(fd);
                pending.erase(it);
                hand_over(std::move(client), std::move(request), server_socket);
            } else if (it->head.size() > limits_.max_head_bytes) {
                drop(it);
            }
        }
        const auto now = Clock::now();
        while (!pending.empty() && pending.front().deadline <= now) drop(pending.begin());
    }
    while (!pending.empty()) drop(pending.begin());
    LOG_DEBUG("Connection guard stopped");
}

}  // namespace tavelo::shell
