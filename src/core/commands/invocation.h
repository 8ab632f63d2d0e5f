#pragma once

#include "util/json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tavelo {

class AppHandle;

// Carries exactly one reply back to the calling page; usable from any thread.
class ReplyChannel {
public:
    using Send = std::function<void(bool ok, Json value)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Send send) : state_(std::make_shared<State>(std::move(send))) {}

    void resolve(Json value) const { send(true, std::move(value)); }
    void reject(const std::string& error) const { send(false, error); }
    bool valid() const { return static_cast<bool>(state_); }

private:
    struct State {
        explicit State(Send s) : send(std::move(s)) {}
        Send send;
        std::atomic<bool> used{false};
    };
    void send(bool ok, Json value) const {
        if (state_ && !state_->used.exchange(true)) state_->send(ok, std::move(value));
    }
    std::shared_ptr<State> state_;
};

// What a page sent: normally a JSON object; the shell can also deliver raw bytes, which no command accepts.
struct Payload {
    Json object = Json::object();
    bool is_bytes = false;
};

// One call of a page; moved, never copied.
struct Invocation {
    std::string command;
    Payload payload;
    ReplyChannel reply;
    AppHandle* app = nullptr;

    Invocation() = default;
    Invocation(Invocation&&) noexcept = default;
    Invocation& operator=(Invocation&&) noexcept = default;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
};

}  // namespace tavelo
