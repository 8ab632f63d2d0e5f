#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavelo::test {

// A loopback HTTP/1.1 server whose answers are scripted byte by byte, so tests can drop connections,
// stall, lie about ranges or stream forever. One request per connection.
class ScriptedHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& name) const;
    };

    // The handler's side of one connection.
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        bool send(std::string_view bytes);  // false once the peer is gone
        // A complete answer with Content-Length.
        void respond(int status, std::string_view body, const std::vector<std::string>& headers = {});
        void sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

    private:
        int fd_;
    };

    using Handler = std::function<void(const Request&, Connection&)>;

    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;
    std::vector<Request> requests() const;
    // Waits until `count` requests arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    bool stopping_ = false;
};

}  // namespace tavelo::test
