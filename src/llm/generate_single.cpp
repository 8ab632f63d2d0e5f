/*
 * Generates one block by wrapping it in a one-element request, so the batch prompts and the batch
 * parser serve it unchanged. The tracker brackets the model call alone: it starts once the prompts
 * are built and is finished on both the error and the success path before the reply is parsed.
 */
#include "llm/generate_single.h"

#include "llm/batch_response.h"
#include "llm/llm_call_tracker.h"

#include <fmt/format.h>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::llm {

using net::HttpClient;

Result<std::string> generate_single(const HttpClient& client, const LlmGateway& gateway,
                                    const LlmConfig& config, std::string_view transcript,
                                    const BlockRequest& block, const GenerationContext& context) {
    const std::vector<BlockRequest> blocks{block};
    const std::string system_prompt = build_system_prompt(blocks, context);
    const std::string user_prompt = build_user_prompt(transcript, blocks);

    auto tracker =
        LlmCallTracker::start(debug_text(config.provider), config.model, system_prompt, user_prompt,
                              context.meeting_id, fmt::format("scorecard_single:{}", block.block_name));
    auto answer = generate_llm_response_json(client, gateway, config, system_prompt, user_prompt);
    if (!answer) {
        std::move(tracker).finish_error(answer.error());
        return std::move(answer).take_error();
    }
    // Traced as a success before it is read: a reply that does not parse was still a completed call.
    std::move(tracker).finish_success(*answer);

    // The reply must carry this block's own id: text under another id is dropped by the parser as
    // unknown and ends in the empty-result error below.
    auto parsed = parse_batch_response(*answer, blocks);
    if (!parsed) return std::move(parsed).take_error();
    auto content = parsed->contents.find(block.block_id);
    if (content == parsed->contents.end()) return make_error("Block generation returned empty result");
    return std::move(content->second);
}

}  // namespace tavelo::llm
