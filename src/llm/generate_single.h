#pragma once

#include "llm/llm_client.h"
#include "llm/scorecard_prompt.h"
#include "util/result.h"

#include <string>
#include <string_view>

namespace tavelo::llm {

// One block in its own traced call ("scorecard_single:{name}"): the block's cleaned content, the client's
// or the parser's error text, or "Block generation returned empty result".
util::Result<std::string> generate_single(const net::HttpClient& client, const LlmGateway& gateway,
                                          const LlmConfig& config, std::string_view transcript,
                                          const BlockRequest& block, const GenerationContext& context);

}  // namespace tavelo::llm
