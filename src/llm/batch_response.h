#pragma once

#include "llm/scorecard_prompt.h"
#include "util/result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::llm {

// The model's answer read into one text per requested block.
struct BatchResult {
    // Cleaned, non-blank content of the requested blocks.
    std::map<std::string, std::string> contents;
    // Requested ids without usable content: blank ones in answer order, then missing ones in request order.
    // An id that got usable text anywhere in the answer is never listed here, and no id is listed twice.
    std::vector<std::string> empty_block_ids;
};

// Reads the whole answer as {"blocks":[{"block_id","content"}]}; nothing is stripped first.
// Error: "Failed to parse batch response as JSON: {}".
util::Result<BatchResult> parse_batch_response(std::string_view text,
                                               const std::vector<BlockRequest>& blocks);

}  // namespace tavelo::llm
