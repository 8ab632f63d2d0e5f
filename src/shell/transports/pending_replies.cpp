/*
 * Keeps script message replies in a map under rising ids until they are answered. Adding an entry
 * takes the references, each way of answering moves the entry out of the map before it calls
 * WebKit, and the references are dropped once the value or error has been handed over. An id is
 * therefore spent before a page callback can use it again.
 */
#include "shell/transports/pending_replies.h"

#include <optional>
#include <utility>

namespace tavelo::shell {

PendingReplies::~PendingReplies() { answer_all("The window was closed"); }

std::uint64_t PendingReplies::add(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::uint64_t id = next_id_++;
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    waiting_.emplace(id, Waiting{reply, context});
    return id;
}

// The raw pointers come out with the references the map held; the caller must pass them to send or
// send_object, which release them once.
std::optional<PendingReplies::Waiting> PendingReplies::take(std::uint64_t id) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return std::nullopt;
    Waiting waiting = found->second;
    waiting_.erase(found);
    return waiting;
}

void PendingReplies::answer(std::uint64_t id, bool ok, const std::string& text) {
    if (auto waiting = take(id)) send(*waiting, ok, text);
}

void PendingReplies::answer_with_bytes_at(std::uint64_t id, const std::string& url, std::size_t size) {
    auto waiting = take(id);
    if (!waiting) return;
    // The size travels as a double, exact up to 2^53 bytes.
    send_object(*waiting, {{"byteReply", jsc_value_new_string(waiting->context, url.c_str())},
                           {"size", jsc_value_new_number(waiting->context, static_cast<double>(size))}});
}

void PendingReplies::answer_failure(std::uint64_t id, const std::string& text, std::string_view kind) {
    auto waiting = take(id);
    if (!waiting) return;
    // A string_view need not end in a null byte, so the kind is copied; the temporary lives until
    // the full call ends.
    send_object(*waiting, {{"failure", jsc_value_new_string(waiting->context, text.c_str())},
                           {"kind", jsc_value_new_string(waiting->context, std::string(kind).c_str())}});
}

void PendingReplies::answer_all(const std::string& error) {
    // Sending may run page callbacks that arrive here again; take the set out first.
    auto waiting = std::exchange(waiting_, {});
    // A call added while this loop runs lands in the emptied member map and is not answered by
    // this pass.
    for (const auto& [id, entry] : waiting) send(entry, false, error);
}

void PendingReplies::send(const Waiting& waiting, bool ok, const std::string& text) {
    if (ok) {
        JSCValue* value = jsc_value_new_string(waiting.context, text.c_str());
        webkit_script_message_reply_return_value(waiting.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(waiting.reply, text.c_str());
    }
    // Last, because the steps above still use both the reply and the context.
    release(waiting);
}

void PendingReplies::send_object(const Waiting& waiting,
                                 std::initializer_list<std::pair<const char*, JSCValue*>> properties) {
    JSCValue* value = jsc_value_new_object(waiting.context, nullptr, nullptr);
    for (const auto& [name, property] : properties) {
        jsc_value_object_set_property(value, name, property);
        g_object_unref(property);  // the object holds its own reference
    }
    webkit_script_message_reply_return_value(waiting.reply, value);
    g_object_unref(value);
    release(waiting);
}

void PendingReplies::release(const Waiting& waiting) {
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
}

}  // namespace tavelo::shell
