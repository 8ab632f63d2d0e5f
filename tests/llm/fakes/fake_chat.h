#pragma once

// An OpenAI-compatible chat endpoint for tests, over ScriptedHttpServer: by default it answers every
// completion with {"blocks":[…]} for the ids named in the user prompt ("block_ids: [\"…\"]").

#include "scripted_http_server.h"

#include <string>
#include <vector>

namespace tavelo::testing {

// A 200 chat-completion reply whose first choice holds `content`.
ScriptedReply chat_reply(const std::string& content);

// The ids listed after "block_ids: " in a user prompt.
std::vector<std::string> block_ids_in_prompt(const std::string& user_prompt);

// {"blocks":[{"block_id":id,"content":"Evaluation of <id>"}…]}.
std::string blocks_answer(const std::vector<std::string>& ids);

class FakeChatServer : public ScriptedHttpServer {
public:
    FakeChatServer();
};

}  // namespace tavelo::testing
