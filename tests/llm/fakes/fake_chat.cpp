/*
 * Builds chat answers in two layers: the blocks are serialised to JSON text, and that text becomes
 * the message content of a chat completion. The server's default responder runs the chain on each
 * request without a scripted reply, from the last message through its block ids to the finished
 * reply.
 */
#include "fake_chat.h"

#include <nlohmann/json.hpp>

namespace tavelo::testing {

ScriptedReply chat_reply(const std::string& content) {
    nlohmann::json reply = {{"id", "gen-1"},
                            {"choices",
                             {{{"index", 0},
                               {"finish_reason", "stop"},
                               {"message", {{"role", "assistant"}, {"content", content}}}}}},
                            {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    return ScriptedReply::json(200, reply.dump());
}

std::vector<std::string> block_ids_in_prompt(const std::string& user_prompt) {
    std::vector<std::string> ids;
    const std::string marker = "block_ids: [";
    // The last marker counts, since a transcript earlier in the prompt could contain the same
    // words.
    auto pos = user_prompt.rfind(marker);
    if (pos == std::string::npos) return ids;
    pos += marker.size();
    const auto end = user_prompt.find(']', pos);
    while (pos < end) {
        const auto open = user_prompt.find('"', pos);
        // For ["a","b"] the loop takes a, then b, and stops when no quote is left before the
        // bracket.
        if (open == std::string::npos || open > end) break;
        const auto close = user_prompt.find('"', open + 1);
        if (close == std::string::npos) break;
        ids.push_back(user_prompt.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return ids;
}

std::string blocks_answer(const std::vector<std::string>& ids) {
    // Starting from an explicit array makes an empty id list give [] and not null.
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& id : ids) blocks.push_back({{"block_id", id}, {"content", "Evaluation of " + id}});
    return nlohmann::json{{"blocks", blocks}}.dump();
}

FakeChatServer::FakeChatServer() {
    set_default([](const RecordedRequest& request) {
        // With exceptions turned off, a malformed body yields a discarded value, which is answered
        // with 400.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.contains("messages"))
            return ScriptedReply::json(400, R"({"error":"bad request"})");
        const std::string user = body["messages"].back().value("content", "");
        return chat_reply(blocks_answer(block_ids_in_prompt(user)));
    });
}

}  // namespace tavelo::testing
