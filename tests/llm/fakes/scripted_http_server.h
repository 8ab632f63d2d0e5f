#pragma once

// A loopback HTTP server for tests: records every request and answers from a script of replies,
// falling back to a default responder. It can stall before or after the head and stream an endless body.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::testing {

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query
    std::string body;
    httplib::Headers headers;

    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct ScriptedReply {
    enum class Kind {
        Normal,       // status, body
        StallHead,    // never answers (until the server stops or stalls are released)
        StallBody,    // sends the head and then nothing
        EndlessBody,  // streams `body` over and over
        Held          // answers status and body once `release_held` is called
    };
    Kind kind = Kind::Normal;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // for redirects

    static ScriptedReply make(Kind kind, int status, std::string body) {
        ScriptedReply reply;
        reply.kind = kind;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static ScriptedReply json(int status, std::string body) {
        return make(Kind::Normal, status, std::move(body));
    }
    static ScriptedReply stall_head() { return make(Kind::StallHead, 200, {}); }
    static ScriptedReply stall_body(int status = 200) { return make(Kind::StallBody, status, {}); }
    static ScriptedReply endless(int status, std::string chunk) {
        return make(Kind::EndlessBody, status, std::move(chunk));
    }
    static ScriptedReply held(int status, std::string body) {
        return make(Kind::Held, status, std::move(body));
    }
    static ScriptedReply redirect(int status, std::string location) {
        ScriptedReply reply = make(Kind::Normal, status, {});
        reply.location = std::move(location);
        return reply;
    }
};

class ScriptedHttpServer {
public:
    using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // "http://127.0.0.1:<port>".
    std::string url() const;
    int port() const { return port_; }

    // Replies used in order, one per request; then the default responder.
    void enqueue(ScriptedReply reply);
    void set_default(Responder responder);

    // Lets every held reply, waiting or still to come, go out.
    void release_held();
    // Held replies still to come wait again, for the next `release_held`.
    void hold_again();

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    bool wait_for_stop(std::chrono::milliseconds slice);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedReply> script_;
    Responder default_;
    std::vector<RecordedRequest> requests_;
    bool stopping_ = false;
    bool released_ = false;
};

}  // namespace tavelo::testing
