/*
 * Finds a running server's port and token in its printed output and talks to it over raw loopback
 * sockets. The endpoint found first supplies the address and token for every request head built
 * afterwards. A full call sends head and body, then reads until the server closes, as the close
 * marks the end of the reply. The connect, send and head steps can also be used singly by tests
 * that hold a connection open or send half a request; the caller then owns the descriptor and must
 * close it.
 */
#include "tests/support/serve_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tavelo::testing {

// Checks every 50 ms and gives up early once the server has died.
std::optional<ServeEndpoint> wait_serve_endpoint(AppProcess& server, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && server.alive()) {
        std::string out = server.stdout_text();
        auto at = out.find("http://127.0.0.1:");
        auto end = at == std::string::npos ? std::string::npos : out.find('\n', at);
        // Waits for the newline as well, because the output may be caught halfway through the URL
        // and would give a truncated token.
        if (end != std::string::npos) {
            std::string url = out.substr(at, end - at);
            auto colon = url.rfind(':');
            auto token_at = url.find("?token=");
            if (token_at == std::string::npos) return std::nullopt;
            ServeEndpoint endpoint;
            endpoint.port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
            endpoint.token = url.substr(token_at + 7);
            return endpoint;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // A signal before any byte went out is no failure, so the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string request_head(const ServeEndpoint& endpoint, const std::string& method, const std::string& path,
                         std::size_t body_length, bool keep_open) {
    std::string head =
        method + " " + path + "?token=" + endpoint.token + " HTTP/1.1\r\nHost: " + endpoint.host() + "\r\n";
    // `body_length` is used for POST only; with other methods it has no effect on the head.
    if (method == "POST")
        head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_length) + "\r\n";
    head += keep_open ? "\r\n" : "Connection: close\r\n\r\n";
    return head;
}

std::optional<HttpReply> http_call(const ServeEndpoint& endpoint, const std::string& method,
                                   const std::string& path, const std::string& body,
                                   std::chrono::seconds limit, const std::string& extra_head) {
    int fd = connect_loopback(endpoint.port);
    if (fd < 0) return std::nullopt;
    std::string head = request_head(endpoint, method, path, body.size());
    // The head ends in the blank line's CRLF. Inserting 2 characters before the end puts the extra
    // lines after the last header and ahead of that blank line.
    head.insert(head.size() - 2, extra_head);
    if (!send_all(fd, head + body)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string response;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // Polls in slices of 100 ms so that a silent server cannot hold the loop much past the
        // deadline.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            closed = true;
        else
            response.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto head_end = response.find("\r\n\r\n");
    // Data that arrived without a close before the deadline counts as no reply. In "HTTP/1.1 200
    // OK" the status is the 3 characters at offset 9, hence the minimum of 12.
    if (!closed || head_end == std::string::npos || response.size() < 12) return std::nullopt;
    HttpReply reply;
    reply.status = std::stoi(response.substr(9, 3));
    // Keeps the CRLF of the last header line, so every line in `head` ends the same way; the blank
    // line belongs to neither part.
    reply.head = response.substr(0, head_end + 2);
    reply.body = response.substr(head_end + 4);
    return reply;
}

bool wait_peer_closed(int fd, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {  // at least one look, also with no time at all
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // The clamp keeps the wait between 0 and 100 ms: 250 left gives 100, and -5 gives 0, where
        // a negative value would make poll wait forever.
        if (::poll(&pfd, 1, static_cast<int>(std::clamp<long>(left.count(), 0, 100))) > 0) {
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            // An orderly end (0) and a hard error such as a reset both count as closed. EAGAIN,
            // when poll woke without data, and EINTR only lead to another look.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

}  // namespace tavelo::testing
