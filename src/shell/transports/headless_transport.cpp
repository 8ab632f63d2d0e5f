#include "shell/transports/headless_transport.h"

#include "core/app_handle.h"
#include "core/logging/log.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib::headless";

// stdout is shared by replies (any thread) and events; one line at a time.
class LineWriter {
public:
    void write(const Json& message) {
        std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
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
        std::lock_guard lock(mutex_);
        if (--count_ == 0) cv_.notify_all();
    }
    void wait_for_none() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
};

}  // namespace

int run_headless(AppHandle& app, CallRouter& router) {
    auto writer = std::make_shared<LineWriter>();
    auto sink = std::make_shared<StdoutEventSink>(*writer);
    app.events().add_sink(sink);
    auto pending = std::make_shared<PendingReplies>();

    auto input_ended = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([&app, &router, writer, pending, input_ended] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            Json id = nullptr;
            if (line.size() > kMaxRequestBytes) {
                writer->write({{"id", nullptr}, {"err", "Request too large (limit 64 MiB)"}});
                continue;
            }
            Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
            if (request.is_discarded() || !request.is_object()) {
                writer->write(
                    {{"id", nullptr}, {"err", "Malformed request: expected one JSON object per line"}});
                continue;
            }
            id = request.value("id", Json());
            auto cmd = request.find("cmd");
            if (cmd == request.end() || !cmd->is_string()) {
                writer->write({{"id", id}, {"err", "Malformed request: \"cmd\" must be a string"}});
                continue;
            }
            Payload payload;
            if (auto args = request.find("args"); args != request.end()) payload.object = std::move(*args);
            pending->add();
            ReplyChannel reply([writer, pending, id](bool ok, Json value) {
                if (ok)
                    writer->write({{"id", id}, {"ok", std::move(value)}});
                else
                    writer->write({{"id", id}, {"err", std::move(value)}});
                pending->done();
            });
            app.main_loop().post(
                [&router, command = cmd->get<std::string>(), payload = std::move(payload), reply]() mutable {
                    router.route(std::move(command), std::move(payload), reply);
                });
        }
        // End of input: wait for the replies still due, then end the main loop.
        input_ended->store(true);
        app.main_loop().post([&app, pending] {
            std::thread([&app, pending] {
                pending->wait_for_none();
                app.main_loop().quit();
            }).detach();
        });
    });
    app.main_loop().run();
    // Ended by a signal: the reader may wait on input for ever; it dies with the process.
    if (input_ended->load())
        reader.join();
    else
        reader.detach();
    app.events().remove_sink(sink);
    LOG_DEBUG("Headless transport finished");
    return 0;
}

}  // namespace tavelo
