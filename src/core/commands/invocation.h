#pragma once

#include "core/commands/byte_stream.h"
#include "util/json.h"
#include "util/result.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tavelo::core {

class AppHandle;

// Carries exactly one reply back to the calling page; usable from any thread.
class ReplyChannel {
public:
    using Send = std::function<void(bool ok, util::Json value)>;
    // Takes a byte reply as a source; a transport that can write it as it is read gives one.
    using SendBytes = std::function<void(std::shared_ptr<ByteStream> bytes)>;
    // Takes a failure with its kind; a transport that carries the kind to the page gives one.
    using SendFailure = std::function<void(const util::Error& failure)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Send send, SendBytes send_bytes = {}, SendFailure send_failure = {})
        : state_(std::make_shared<State>(std::move(send), std::move(send_bytes), std::move(send_failure))) {}

    void resolve(util::Json value) const { send(true, std::move(value)); }
    void reject(const std::string& error) const { send(false, error); }
    // Without a failure sender only the text goes.
    void reject(const util::Error& failure) const {
        if (!state_ || state_->used.exchange(true)) return;
        if (state_->send_failure) return state_->send_failure(failure);
        state_->send(false, failure.message);
    }
    // Without a byte sender the bytes are gathered into one binary value (or the stream's error).
    void resolve_bytes(std::shared_ptr<ByteStream> bytes) const {
        if (!state_ || state_->used.exchange(true)) return;
        if (state_->send_bytes) return state_->send_bytes(std::move(bytes));
        util::Json::binary_t all;
        unsigned char buffer[64 * 1024];
        for (;;) {
            auto n = bytes->read(buffer, sizeof buffer);
            if (!n) return state_->send(false, n.error());
            if (*n == 0) break;
            all.insert(all.end(), buffer, buffer + *n);
        }
        state_->send(true, util::Json::binary(std::move(all)));
    }
    bool valid() const { return static_cast<bool>(state_); }

private:
    struct State {
        State(Send s, SendBytes b, SendFailure f)
            : send(std::move(s)), send_bytes(std::move(b)), send_failure(std::move(f)) {}
        Send send;
        SendBytes send_bytes;
        SendFailure send_failure;
        std::atomic<bool> used{false};
    };
    void send(bool ok, util::Json value) const {
        if (state_ && !state_->used.exchange(true)) state_->send(ok, std::move(value));
    }
    std::shared_ptr<State> state_;
};

// What a page sent: normally a JSON object; the shell can also deliver raw bytes, which no command accepts.
struct Payload {
    util::Json object = util::Json::object();
    bool is_bytes = false;
    // The size of the text `object` was read from: a large one's tree is dropped when its command is done.
    std::size_t text_bytes = 0;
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

}  // namespace tavelo::core
