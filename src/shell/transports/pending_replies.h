#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tavelo::shell {

// The window's calls still waiting for their reply. Main thread only: WebKit and JavaScriptCore objects
// are touched nowhere else.
//
// Each entry holds a reference on the reply and on the JavaScript context the call's value came from,
// from the moment the call arrives until it is answered; the reply value is built in that same context
// (a context made just for one reply and dropped while WebKit still serialises from it corrupts memory).
// Answering removes the entry, so a reply goes out once; an unknown id (already answered, or answered
// when the window closed) is ignored.
class PendingReplies {
public:
    PendingReplies() = default;
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;
    ~PendingReplies();

    // Takes its own references on `reply` and `context`.
    std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context);
    // `text` is the reply's JSON text when `ok`, else the error message.
    void answer(std::uint64_t id, bool ok, const std::string& text);
    // A byte reply: the page fetches its `size` bytes from `url`, a piece a fetch. Given as an object, never
    // a text, so the page cannot take it for a command's JSON reply.
    void answer_with_bytes_at(std::uint64_t id, const std::string& url, std::size_t size);
    // A failure whose kind the page may act on: an object {failure, kind}, which the page's bridge rejects
    // with, as it would reject with the error message of an answer that is not ok.
    void answer_failure(std::uint64_t id, const std::string& text, std::string_view kind);
    // The window is going away: every waiting call is answered with `error`.
    void answer_all(const std::string& error);
    std::size_t size() const { return waiting_.size(); }

private:
    struct Waiting {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    std::optional<Waiting> take(std::uint64_t id);
    static void send(const Waiting& waiting, bool ok, const std::string& text);
    // An object of the given properties, whose references it takes over.
    static void send_object(const Waiting& waiting,
                            std::initializer_list<std::pair<const char*, JSCValue*>> properties);
    static void release(const Waiting& waiting);

    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Waiting> waiting_;
};

}  // namespace tavelo::shell
