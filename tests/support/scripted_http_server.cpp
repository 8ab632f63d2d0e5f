/*
 * Accepts loopback connections on one thread and gives each its own thread, which reads a single
 * request, records it and lets the handler write whatever bytes it likes. The request list, open
 * descriptors, connection threads and stop flag are shared under one mutex. Test threads see
 * requests through copies taken under that mutex. Destruction wakes blocked socket calls first and
 * joins the threads afterwards, so a handler still running holds it up until it returns.
 */
#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavelo::test {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7f can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An unlisted status still gets a phrase, so a test can answer with any number and the status line
// keeps its three parts.
const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// Lowers the name asked for, since serve() stores names in lower case. An absent header and an
// empty one both give an empty string.
std::string ScriptedHttpServer::Request::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool ScriptedHttpServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return; otherwise SIGPIPE would end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Entries of `headers` come without a line ending, which is added here. Content-Length is always
// the true body size, so an answer that lies about its length has to be written with send().
void ScriptedHttpServer::Connection::respond(int status, std::string_view body,
                                             const std::vector<std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& h : headers) head += h + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send(head);
    send(body);
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // The address was bound with port 0, so the kernel picked a free port; getsockname reads back
    // which one.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the listening socket and port are set, because the new thread uses the
    // socket at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        // The lock covers only the flag and the shutdowns. It must be free again before the joins,
        // since serve() takes it to finish. Shutting the sockets down makes blocked recv and send
        // calls return.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is the only thread that adds to connections_, so it has to end before that
    // vector is walked without the lock below.
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : connections_) t.join();
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Looks every 10 ms and counts all requests since the server started, not just those after the
// call. A zero timeout returns false without looking.
bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (requests_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ScriptedHttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        // A connection accepted after the destructor went through open_fds_ would miss its
        // shutdown and could block a join, so it is closed here instead of served.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedHttpServer::serve(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // A peer that leaves before the blank line ending the head is neither recorded nor passed to
    // the handler.
    if (head_end != std::string::npos) {
        Request request;
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3
        // and 6, so two characters from 4 give "/a".
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        request.method = first.substr(0, sp1);
        request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // `pos` stays on the CRLF before the next header line, so each line starts at pos + 2.
        // Lines without a colon are skipped, and a repeated name keeps its last value.
        std::size_t pos = line_end;
        while (pos != std::string::npos && pos < head.size()) {
            std::size_t next = head.find("\r\n", pos + 2);
            std::string line =
                head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                request.headers[lower(line.substr(0, colon))] = value;
            }
            pos = next;
        }
        Connection connection(fd);
        // A client that sent this header may hold its body back until it sees the interim answer,
        // so that goes out before the body is read.
        if (lower(request.header("expect")) == "100-continue")
            connection.send("HTTP/1.1 100 Continue\r\n\r\n");
        // The reads for the head may already have taken in part of the body. The loop below
        // fetches the rest up to Content-Length, which counts as 0 when absent; a body cut short
        // is still recorded and handled.
        request.body = data.substr(head_end + 4);
        std::size_t length = std::strtoul(request.header("content-length").c_str(), nullptr, 10);
        while (request.body.size() < length) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a test can wait for a request whose answer is
            // still stalling or streaming.
            requests_.push_back(request);
        }
        handler_(request, connection);
    }
    // Removal from the list and close happen under one lock. Otherwise the destructor could shut
    // down a descriptor number that had since been reused.
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace tavelo::test
