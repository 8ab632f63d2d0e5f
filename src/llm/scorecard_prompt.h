#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::llm {

// One evaluation area of a request.
struct BlockRequest {
    std::string block_id;  // the id the model must answer under (a section id)
    std::string block_name;
    std::string instructions;  // the block's prompt, inserted unchanged
};

// The context of one scorecard.
struct GenerationContext {
    std::string meeting_id;  // the trace's session, never part of a prompt
    std::optional<std::string> candidate_cv;
    std::optional<std::string> vacancy_description;
};

std::string build_system_prompt(const std::vector<BlockRequest>& blocks, const GenerationContext& context);
std::string build_user_prompt(std::string_view transcript, const std::vector<BlockRequest>& blocks);

}  // namespace tavelo::llm
