#include "shell/transports/headless_transport.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "util/json_limits.h"
#include "util/json_text.h"
#include "util/json_tree.h"
#include "util/own_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

using tavelo::core::AppHandle;
using tavelo::core::ByteStream;
using tavelo::core::EventSink;
using tavelo::core::Payload;
using tavelo::core::ReplyChannel;
using tavelo::core::write_byte_array_text;
using tavelo::util::append_reply_text;
using tavelo::util::Json;
using tavelo::util::kMaxRequestBytes;
using tavelo::util::kRequestTooLargeText;
using tavelo::util::parse_json_linear;
using tavelo::util::read_request_id;
using tavelo::util::reply_text;
using tavelo::util::request_refusal;

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::headless";

// stdout is shared by replies (any thread) and events; one line at a time.
class LineWriter {
public:
    void write(const Json& message) {
        std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        line.push_back('\n');
        put(line);
    }

    // {"id":…,"ok":…} or {"id":…,"err":…}, written without copying a large value into an envelope first.
    void write_reply(const Json& id, bool ok, const Json& value) {
        std::string line = "{\"id\":" + reply_text(id) + (ok ? ",\"ok\":" : ",\"err\":");
        append_reply_text(line, value);
        line += "}\n";
        put(line);
    }

    // {"id":…,"err":…,"kind":…}: a failure whose kind the caller may act on carries it beside the text.
    void write_failure(const Json& id, const util::Error& failure) {
        std::string line = "{\"id\":" + reply_text(id) + ",\"err\":" + reply_text(Json(failure.message));
        if (failure.kind != util::ErrorKind::Other)
            line += ",\"kind\":" + reply_text(Json(std::string(util::error_kind_name(failure.kind))));
        line += "}\n";
        put(line);
    }

    // {"id":…,"ok":[…]} written while the bytes are read. A read that fails part-way ends the broken line
    // and answers the id again with the error, so a caller never takes a short array for the whole.
    void write_byte_reply(const Json& id, ByteStream& bytes) {
        std::lock_guard lock(mutex_);
        const std::string head = "{\"id\":" + reply_text(id) + ",\"ok\":";
        std::fwrite(head.data(), 1, head.size(), stdout);
        auto written = write_byte_array_text(bytes, [](std::string_view piece) {
            return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
        });
        std::string tail = "}\n";
        if (!written) {
            tail = "\n{\"id\":" + reply_text(id) + ",\"err\":" + reply_text(written.error()) + "}\n";
        }
        std::fwrite(tail.data(), 1, tail.size(), stdout);
        std::fflush(stdout);
    }

private:
    void put(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex mutex_;
};

class StdoutEventSink final : public EventSink {
public:
    explicit StdoutEventSink(LineWriter& writer) : writer_(writer) {}
    void deliver(std::string_view name, const Json& payload) override {
        writer_.write({{"event", name}, {"payload", payload}});
    }

private:
    LineWriter& writer_;
};

// Counts replies still due, so the end of input waits for them.
class PendingReplies {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::function<void()> then;
        {
            std::lock_guard lock(mutex_);
            if (--count_ == 0) then = std::exchange(then_, nullptr);
        }
        if (then) then();
    }
    // Runs `then` once no reply is due: at once when none is, else right after the last one is written.
    void when_none(std::function<void()> then) {
        {
            std::lock_guard lock(mutex_);
            if (count_ != 0) {
                then_ = std::move(then);
                return;
            }
        }
        then();
    }

private:
    std::mutex mutex_;
    long count_ = 0;
    std::function<void()> then_;
};

// Requests read and not yet handed to the router, in the order they were read. The main loop hands each
// over; once it has ended (a signal), the transport hands over what is left itself, and a request read
// after that is answered that the app is quitting: no request that was read goes unanswered.
class Intake {
public:
    // False once closed: the caller answers the request itself.
    bool add(std::function<void()> route) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        waiting_.push_back(std::move(route));
        return true;
    }
    // Main thread: hands over the oldest request.
    void route_next() {
        std::function<void()> route;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) return;
            route = std::move(waiting_.front());
            waiting_.pop_front();
        }
        route();
    }
    // Main thread, once the main loop has ended: hands over what is left; nothing is added after.
    void close() {
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            left.swap(waiting_);
        }
        for (auto& route : left) route();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> waiting_;
    bool closed_ = false;
};

// Reads lines from a descriptor keeping at most kMaxRequestBytes of each (the rest is read and dropped,
// `too_long` set), so an endless line cannot take the memory.
class BoundedLineReader {
public:
    static constexpr std::size_t kKeptLineBytes = 1024 * 1024;

    explicit BoundedLineReader(int fd) : fd_(fd) {}

    // False at the end of input.
    bool next(std::string& line, bool& too_long) {
        // The last line is done with: a large one's buffer goes rather than staying for the next.
        if (line.capacity() > kKeptLineBytes) std::string().swap(line);
        line.clear();
        too_long = false;
        bool got_any = false;
        for (;;) {
            if (start_ == buffer_.size() && !fill()) return got_any;
            got_any = true;
            auto newline = buffer_.find('\n', start_);
            auto end = newline == std::string::npos ? buffer_.size() : newline;
            std::string_view piece(buffer_.data() + start_, end - start_);
            std::size_t room = kMaxRequestBytes - std::min(line.size(), kMaxRequestBytes);
            if (piece.size() > room) too_long = true;
            line.append(piece.substr(0, std::min(piece.size(), room)));
            start_ = newline == std::string::npos ? buffer_.size() : newline + 1;
            if (newline != std::string::npos) return true;
        }
    }

private:
    bool fill() {
        buffer_.resize(64 * 1024);
        start_ = 0;
        for (;;) {
            ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return n > 0;
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace

int run_headless(AppHandle& app, CallRouter& router) {
    auto writer = std::make_shared<LineWriter>();
    auto sink = std::make_shared<StdoutEventSink>(*writer);
    app.events().add_sink(sink);
    auto pending = std::make_shared<PendingReplies>();

    auto input_ended = std::make_shared<std::atomic<bool>>(false);
    auto intake = std::make_shared<Intake>();
    std::thread reader = util::start_thread("stdin-reader", [&app, &router, writer, pending, input_ended,
                                                             intake] {
        BoundedLineReader input(STDIN_FILENO);
        std::string line;
        bool too_long = false;
        while (input.next(line, too_long)) {
            if (line.empty() && !too_long) continue;
            // Refused before any work, answering the caller's id when it can be read.
            auto refusal = too_long ? std::optional(kRequestTooLargeText) : request_refusal(line);
            if (refusal) {
                writer->write({{"id", read_request_id(line)}, {"err", *refusal}});
                continue;
            }
            Json request = parse_json_linear(line);
            if (request.is_discarded() || !request.is_object()) {
                writer->write({{"id", read_request_id(line)},
                               {"err", "Malformed request: expected one JSON object per line"}});
                continue;
            }
            Json id = request.value("id", Json());
            auto cmd = request.find("cmd");
            if (cmd == request.end() || !cmd->is_string()) {
                writer->write({{"id", id}, {"err", "Malformed request: \"cmd\" must be a string"}});
                continue;
            }
            Payload payload;
            if (auto args = request.find("args"); args != request.end()) payload.object = std::move(*args);
            payload.text_bytes = line.size();
            pending->add();
            ReplyChannel reply(
                [writer, pending, id](bool ok, Json value) {
                    writer->write_reply(id, ok, value);
                    pending->done();
                },
                [writer, pending, id](std::shared_ptr<ByteStream> bytes) {
                    writer->write_byte_reply(id, *bytes);
                    pending->done();
                },
                [writer, pending, id](const util::Error& failure) {
                    writer->write_failure(id, failure);
                    pending->done();
                });
            auto route = [&router, command = cmd->get<std::string>(), payload = std::move(payload),
                          reply]() mutable { router.route(std::move(command), std::move(payload), reply); };
            if (intake->add(std::move(route)))
                app.main_loop().post([intake] { intake->route_next(); });
            else
                reply.reject("The app is quitting");
        }
        // End of input: wait for the replies still due (a start under way among them), then end the main
        // loop.
        LOG_INFO("End of input: the program ends once the replies still due are sent");
        input_ended->store(true);
        app.main_loop().post([&app, pending] { pending->when_none([&app] { app.main_loop().quit(); }); });
    });
    app.main_loop().run();
    // A start among them is answered once the program's end has decided it: refused, or run and saved.
    intake->close();
    // Ended by a signal: the reader may wait on input for ever, so it must outlive this function; the
    // process ends with _Exit right after, before the app and router it reads go away.
    if (input_ended->load())
        reader.join();
    else
        reader.detach();
    app.events().remove_sink(sink);
    LOG_DEBUG("Headless transport finished");
    return 0;
}

}  // namespace tavelo::shell
