/*
 * Runs a real HTTP server on a local port in its own thread and answers each request from a queue
 * of scripted replies, or from the default responder once the queue is empty. Tests and server
 * threads share the queue, the recorded requests and the two flags under one mutex, and one
 * condition variable announces changes to them. A reply's kind decides whether it is sent at once,
 * held back, stalled or streamed without end.
 */
#include "scripted_http_server.h"

#include <csignal>
#include <stdexcept>

namespace tavelo::testing {

namespace {

// A body of known length goes out as it is. Given whole to set_content, the server would
// brotli-compress JSON at top quality, some twelve seconds for ten megabytes on one core; the
// streamed replies below are still compressed, so the client's decoding stays in use.
void send_plain(httplib::Response& res, const std::string& body, const std::string& content_type) {
    if (body.empty()) {
        res.set_content(body, content_type);
        return;
    }
    // The provider runs after this function and the handler have returned, so it needs its own
    // copy of the body.
    res.set_content_provider(body.size(), content_type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, length);
                             });
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer() {
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Set before the server listens, so even the first request finds a responder.
    default_ = [](const RecordedRequest&) { return ScriptedReply::json(404, R"({"error":"no script"})"); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // The system picks a free port, and binding before the thread starts means url() is valid as
    // soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the loop runs would be lost, and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag and the wake-up come before stop() and join(): a handler waiting in a held or stalled
// reply would otherwise never return, and the join would wait for it.
ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::enqueue(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void ScriptedHttpServer::set_default(Responder responder) {
    std::lock_guard lock(mutex_);
    default_ = std::move(responder);
}

// The release lasts: later held replies go out at once until hold_again is called.
void ScriptedHttpServer::release_held() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void ScriptedHttpServer::hold_again() {
    std::lock_guard lock(mutex_);
    released_ = false;
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts all requests since the server started and returns false on timeout. A request is recorded
// before its reply is sent, so true means it arrived, not that it was answered.
bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Serves the stalled replies as both pause and check: it sleeps for up to one slice and returns
// true as soon as the server is stopping.
bool ScriptedHttpServer::wait_for_stop(std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, slice, [&] { return stopping_; });
}

void ScriptedHttpServer::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.target, req.body, req.headers};
    ScriptedReply reply;
    {
        // Recording the request and taking its reply under one lock keeps the two in step when
        // requests arrive at the same time.
        std::unique_lock lock(mutex_);
        requests_.push_back(recorded);
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else {
            // The responder is copied and called without the lock, so it may use the server's own
            // methods, and set_default may replace the original meanwhile.
            auto responder = default_;
            lock.unlock();
            reply = responder(recorded);
        }
    }
    changed_.notify_all();

    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    switch (reply.kind) {
        case ScriptedReply::Kind::Normal: send_plain(res, reply.body, reply.content_type); return;
        case ScriptedReply::Kind::Held: {
            std::unique_lock lock(mutex_);
            // Checking stopping_ as well lets the destructor finish when a test never releases the
            // reply.
            changed_.wait(lock, [&] { return released_ || stopping_; });
            send_plain(res, reply.body, reply.content_type);
            return;
        }
        // The response head goes out only after the handler returns, so the client sees nothing at
        // all until shutdown.
        case ScriptedReply::Kind::StallHead:
            while (!wait_for_stop(std::chrono::milliseconds(50))) {}
            return;
        case ScriptedReply::Kind::StallBody:
            res.set_chunked_content_provider(
                reply.content_type, [this](std::size_t, httplib::DataSink& sink) {
                    // Keep the connection open without sending anything until the client leaves.
                    return !wait_for_stop(std::chrono::milliseconds(50)) && sink.is_writable();
                });
            return;
        case ScriptedReply::Kind::EndlessBody:
            res.set_chunked_content_provider(
                reply.content_type, [this, chunk = reply.body](std::size_t, httplib::DataSink& sink) {
                    {
                        // The lock is dropped before writing, so a slow reader does not block
                        // other requests. The stream ends at shutdown or when a write fails.
                        std::lock_guard lock(mutex_);
                        if (stopping_) return false;
                    }
                    return sink.write(chunk.data(), chunk.size());
                });
            return;
    }
}

}  // namespace tavelo::testing
