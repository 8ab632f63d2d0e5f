#include "shell/transports/serve_transport.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "shell/transports/accept_encoding.h"
#include "shell/transports/connection_guard.h"
#include "util/json_text.h"
#include "util/json_tree.h"
#include "util/own_thread.h"
#include "util/random_token.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::core::ByteStream;
using tavelo::core::EventSink;
using tavelo::core::Payload;
using tavelo::core::ReplyChannel;
using tavelo::core::write_byte_array_text;
using tavelo::util::append_reply_text;
using tavelo::util::constant_time_equal;
using tavelo::util::Json;
using tavelo::util::kMaxRequestBytes;
using tavelo::util::kRequestTooLargeText;
using tavelo::util::make_error;
using tavelo::util::parse_json_linear;
using tavelo::util::random_hex_token;
using tavelo::util::request_refusal;
using tavelo::util::Result;

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::serve";
constexpr const char* kCookieName = "tavelo_session";
// Enough threads that the open event streams and connections idling towards their time-out leave room
// for calls.
constexpr int kServerThreads = 256;
// One token is one session; a page reload opens a new stream, so the oldest ones give way.
constexpr std::size_t kMaxEventStreams = 16;
// Connections that send nothing (no request, so no token yet) are closed after this long; settable for
// tests through TAVELO_SERVE_IDLE_SECONDS.
constexpr int kIdleTimeoutSeconds = 5;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// At the end, how long the replies still being relayed may take to reach their clients.
constexpr auto kRepliesFlushBound = std::chrono::seconds(5);
constexpr std::size_t kMaxQueuedEventsPerPage = 10000;

// Event stream fan-out: one queue per open page.
class SseHub final : public EventSink {
public:
    struct Client {
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::shared_ptr<Client> connect() {
        auto client = std::make_shared<Client>();
        {
            std::lock_guard lock(mutex_);
            while (clients_.size() >= kMaxEventStreams) {
                clients_.front()->closed = true;
                clients_.pop_front();
            }
            clients_.push_back(client);
        }
        cv_.notify_all();
        return client;
    }

    void disconnect(const std::shared_ptr<Client>& client) {
        std::lock_guard lock(mutex_);
        client->closed = true;
        clients_.remove(client);
    }

    void deliver(std::string_view name, const Json& payload) override {
        Json message = {{"event", name}, {"payload", payload}};
        std::string frame = "data: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
        {
            std::lock_guard lock(mutex_);
            for (auto& client : clients_)
                if (client->queue.size() < kMaxQueuedEventsPerPage) client->queue.push_back(frame);
        }
        cv_.notify_all();
    }

    // Waits for the next frame; an empty optional means a keep-alive is due, or the stream was closed.
    std::optional<std::string> next(const std::shared_ptr<Client>& client) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kKeepAliveInterval,
                     [&] { return !client->queue.empty() || stopping_ || client->closed; });
        if (client->queue.empty() || client->closed) return std::nullopt;
        std::string frame = std::move(client->queue.front());
        client->queue.pop_front();
        return frame;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
    }
    bool ended(const std::shared_ptr<Client>& client) {
        std::lock_guard lock(mutex_);
        return stopping_ || client->closed;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Client>> clients_;
    bool stopping_ = false;
};

std::string cookie_value(const std::string& header, std::string_view name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
        auto end = header.find(';', pos);
        std::string_view part(header.data() + pos, (end == std::string::npos ? header.size() : end) - pos);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name)
            return std::string(part.substr(eq + 1));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return {};
}

int idle_timeout_seconds() {
    const char* text = std::getenv("TAVELO_SERVE_IDLE_SECONDS");
    int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : kIdleTimeoutSeconds;
}

// A 0700 folder of our own for the server's socket: no other user can reach the server past the guard.
Result<std::filesystem::path> private_socket_folder() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.size() > 60) base = "/tmp";  // a socket path has at most 107 bytes
    std::string pattern = base + "/tavelo-serve-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error(std::string("could not create a socket folder: ") + std::strerror(errno));
    return std::filesystem::path(pattern);
}

void forbid(httplib::Response& res) {
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
}

// httplib compresses a body of a text or JSON type with Brotli at its slowest setting whenever the client
// takes it (a page's scripts: seconds of a core per load); on loopback that costs far more than it saves.
// A body of known length given through a provider goes out as it is.
void set_body_as_is(httplib::Response& res, std::string body, const std::string& mime) {
    if (body.empty()) return res.set_content(std::string{}, mime);
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(shared->size(), mime,
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                             });
}

}  // namespace

int run_serve(AppHandle& app, CallRouter& router, const AssetServer& assets, std::uint16_t port,
              const std::function<void()>& before_closing) {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxRequestBytes);
    const int idle_seconds = idle_timeout_seconds();
    server.set_keep_alive_timeout(idle_seconds);
    server.set_read_timeout(idle_seconds, 0);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413)
            res.set_content(Json{{"err", kRequestTooLargeText}}.dump(), "application/json");
    });

    // The guard owns the loopback port; the server itself listens only on a socket in a private folder.
    const int idle_ms = idle_seconds * 1000;
    auto guard = ConnectionGuard::listen(
        port, ConnectionGuardLimits{.head_deadline = std::chrono::milliseconds(idle_ms)});
    if (!guard) {
        std::fprintf(stderr, "tavelo: could not bind 127.0.0.1:%u\n", port);
        return 1;
    }
    auto socket_dir = private_socket_folder();
    if (!socket_dir) {
        std::fprintf(stderr, "tavelo: %s\n", socket_dir.error().c_str());
        return 1;
    }
    const std::string server_socket = (*socket_dir / "http.sock").string();
    server.set_address_family(AF_UNIX);
    if (!server.bind_to_port(server_socket, 80)) {
        std::fprintf(stderr, "tavelo: could not listen on %s\n", server_socket.c_str());
        std::filesystem::remove_all(*socket_dir);
        return 1;
    }
    const int bound_port = (*guard)->port();
    const std::string token = random_hex_token(32);
    const std::string host = "127.0.0.1:" + std::to_string(bound_port);
    const std::string origin = "http://" + host;
    auto hub = std::make_shared<SseHub>();
    app.events().add_sink(hub);

    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") != host)
            return forbid(res), httplib::Server::HandlerResponse::Handled;
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin)
            return forbid(res), httplib::Server::HandlerResponse::Handled;
        bool by_cookie =
            constant_time_equal(cookie_value(req.get_header_value("Cookie"), kCookieName), token);
        bool by_query = req.has_param("token") && constant_time_equal(req.get_param_value("token"), token);
        if (!by_cookie && !by_query) return forbid(res), httplib::Server::HandlerResponse::Handled;
        if (by_query)
            res.set_header("Set-Cookie",
                           std::string(kCookieName) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto main_loop_ended = std::make_shared<std::atomic<bool>>(false);
    auto closing = std::make_shared<std::atomic<bool>>(false);
    server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string command = percent_decode(req.matches[1].str());
        Payload payload;
        if (auto refusal = request_refusal(req.body)) {
            res.set_content(Json{{"err", *refusal}}.dump(), "application/json");
            return;
        }
        if (!req.body.empty()) {
            payload.object = parse_json_linear(req.body);
            payload.text_bytes = req.body.size();
            if (payload.object.is_discarded()) {
                res.set_content(Json{{"err", "Malformed request body: expected a JSON object"}}.dump(),
                                "application/json");
                return;
            }
        }
        // A reply is a text, or bytes written to the connection as they are read.
        struct Answer {
            std::string text;
            std::shared_ptr<ByteStream> bytes;
        };
        auto promise = std::make_shared<std::promise<Answer>>();
        auto reply_future = promise->get_future();
        ReplyChannel reply(
            [promise](bool ok, Json value) {
                std::string text = ok ? "{\"ok\":" : "{\"err\":";
                append_reply_text(text, value);
                text.push_back('}');
                promise->set_value(Answer{std::move(text), nullptr});
            },
            [promise](std::shared_ptr<ByteStream> bytes) {
                promise->set_value(Answer{{}, std::move(bytes)});
            },
            // A failure whose kind the page may act on carries it beside the text.
            [promise](const util::Error& failure) {
                Json body{{"err", failure.message}};
                if (failure.kind != util::ErrorKind::Other)
                    body["kind"] = std::string(util::error_kind_name(failure.kind));
                promise->set_value(
                    Answer{body.dump(-1, ' ', false, Json::error_handler_t::replace), nullptr});
            });
        auto routed = std::make_shared<std::atomic<bool>>(false);
        app.main_loop().post(
            [&router, command = std::move(command), payload = std::move(payload), reply, routed]() mutable {
                routed->store(true);
                router.route(std::move(command), std::move(payload), reply);
            });
        // A call that arrives while the app quits is never run: answer it rather than hold the server's
        // shutdown, which waits for every handler. One the main loop handed over gets its own answer while
        // the program's end runs (a start's among them), until the server closes.
        while (reply_future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if ((main_loop_ended->load() && !routed->load()) || closing->load()) {
                res.set_content(Json{{"err", "The app is quitting"}}.dump(), "application/json");
                return;
            }
        }
        Answer answer = reply_future.get();
        if (!answer.bytes) return set_body_as_is(res, std::move(answer.text), "application/json");
        // Chunked, one piece at a time. A read error or a reader that leaves ends the connection without
        // the closing chunk, so no client takes a short array for the whole; the stream (and its file)
        // is released either way.
        auto bytes = std::move(answer.bytes);
        auto finished = std::make_shared<bool>(false);
        // With its charset named, httplib leaves a streamed reply uncompressed too (it compresses only the
        // bare JSON type): a recording's bytes took 9 s per megabyte through its Brotli.
        res.set_chunked_content_provider(
            "application/json; charset=utf-8",
            [bytes, finished](size_t, httplib::DataSink& sink) {
                if (*finished) return false;
                static constexpr std::string_view kHead = "{\"ok\":";
                if (!sink.write(kHead.data(), kHead.size())) return false;
                auto written = write_byte_array_text(*bytes, [&sink](std::string_view piece) {
                    return sink.write(piece.data(), piece.size());
                });
                if (!written) {
                    LOG_WARN("A byte reply ended early: {}", written.error());
                    return false;
                }
                if (!sink.write("}", 1)) return false;
                *finished = true;
                sink.done();
                return true;
            },
            [bytes](bool) mutable { bytes.reset(); });
    });

    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        auto client = hub->connect();
        res.set_header("Content-Type", "text/event-stream");
        res.set_chunked_content_provider(
            "text/event-stream",
            [hub, client](size_t, httplib::DataSink& sink) {
                if (hub->ended(client)) return false;
                auto frame = hub->next(client);
                if (hub->ended(client)) return false;
                std::string data = frame ? *frame : std::string(": keep-alive\n\n");
                return sink.write(data.data(), data.size());
            },
            [hub, client](bool) { hub->disconnect(client); });
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto served = assets.serve(req.path);
        if (!served) {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            return;
        }
        if (served->content_security_policy)
            res.set_header("Content-Security-Policy", *served->content_security_policy);
        res.set_header("Vary", "Accept-Encoding");
        // The pages are stored compressed: a client that takes Brotli gets them as they are stored.
        if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
            res.set_header("Content-Encoding", "br");
            return set_body_as_is(res, std::string(served->stored_brotli), served->mime);
        }
        set_body_as_is(res, std::move(served->body), served->mime);
    });

    std::printf("http://%s/?token=%s\n", host.c_str(), token.c_str());
    std::fflush(stdout);
    LOG_INFO("Serving the pages on http://{}/", host);

    std::thread http = util::start_thread("serve-http", [&server] { server.listen_after_bind(); });
    std::thread front =
        util::start_thread("serve-front", [&guard, &server_socket] { (*guard)->run(server_socket); });
    app.set_exit_handler([&app](int) { app.main_loop().quit(); });
    app.main_loop().run();
    main_loop_ended->store(true);
    if (before_closing) before_closing();
    closing->store(true);
    hub->stop();
    // Every waiting call is answered within a poll of `closing`; the replies reach their clients first.
    (*guard)->wait_for_relays(std::chrono::steady_clock::now() + kRepliesFlushBound);
    (*guard)->stop();
    front.join();
    server.stop();
    http.join();
    guard->reset();
    std::error_code ignored;
    std::filesystem::remove_all(*socket_dir, ignored);
    app.events().remove_sink(hub);
    return 0;
}

}  // namespace tavelo::shell
