#include "shell/transports/pending_replies.h"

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

void PendingReplies::answer(std::uint64_t id, bool ok, const std::string& text) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Waiting waiting = found->second;
    waiting_.erase(found);
    send(waiting, ok, text);
}

void PendingReplies::answer_with_bytes_at(std::uint64_t id, const std::string& url, std::size_t size) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Waiting waiting = found->second;
    waiting_.erase(found);
    JSCValue* value = jsc_value_new_object(waiting.context, nullptr, nullptr);
    JSCValue* where = jsc_value_new_string(waiting.context, url.c_str());
    JSCValue* bytes = jsc_value_new_number(waiting.context, static_cast<double>(size));
    jsc_value_object_set_property(value, "byteReply", where);
    jsc_value_object_set_property(value, "size", bytes);
    webkit_script_message_reply_return_value(waiting.reply, value);
    g_object_unref(bytes);
    g_object_unref(where);
    g_object_unref(value);
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
}

void PendingReplies::answer_failure(std::uint64_t id, const std::string& text, std::string_view kind) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Waiting waiting = found->second;
    waiting_.erase(found);
    JSCValue* value = jsc_value_new_object(waiting.context, nullptr, nullptr);
    JSCValue* failure = jsc_value_new_string(waiting.context, text.c_str());
    JSCValue* named = jsc_value_new_string(waiting.context, std::string(kind).c_str());
    jsc_value_object_set_property(value, "failure", failure);
    jsc_value_object_set_property(value, "kind", named);
    webkit_script_message_reply_return_value(waiting.reply, value);
    g_object_unref(named);
    g_object_unref(failure);
    g_object_unref(value);
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
}

void PendingReplies::answer_all(const std::string& error) {
    // Sending may run page callbacks that arrive here again; take the set out first.
    auto waiting = std::exchange(waiting_, {});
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
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
}

}  // namespace tavelo::shell
