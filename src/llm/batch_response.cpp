/*
 * Turns a model's JSON answer into cleaned text per requested block and lists the requested ids
 * that got none. read_batch first checks the shape of the whole answer and stops at the first bad
 * element; parse_batch_response then matches the elements against the request. A malformed answer
 * is therefore an error, while unknown, blank or missing blocks are logged or listed and the call
 * still succeeds.
 */
#include "llm/batch_response.h"
#include "util/json_limits.h"

#include "core/commands/command_args.h"
#include "core/logging/log.h"
#include "llm/output_cleaning.h"
#include "llm/text_utils.h"
#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

using tavelo::core::invalid_type;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::read_json_bounded;
using tavelo::util::Result;

namespace tavelo::llm {
namespace {
constexpr std::string_view kLogTarget = "app_lib::llm::batch";

// How much of an unreadable answer the error log keeps.
constexpr std::size_t kRawLogBytes = 500;

struct BlockContent {
    std::string block_id;
    std::string content;
};

// Reads {"blocks":[{"block_id":string,"content":string}, …]}, unknown keys ignored.
Result<std::vector<BlockContent>> read_batch(std::string_view text) {
    auto read = read_json_bounded(text);
    if (!read) return std::move(read).take_error();
    const Json& answer = *read;
    if (!answer.is_object()) return make_error(invalid_type(answer, "struct BatchResponse"));
    const auto blocks = answer.find("blocks");
    if (blocks == answer.end()) return make_error("missing field `blocks`");
    if (!blocks->is_array()) return make_error(invalid_type(*blocks, "a sequence"));
    std::vector<BlockContent> out;
    out.reserve(blocks->size());
    for (const Json& element : *blocks) {
        if (!element.is_object()) return make_error(invalid_type(element, "struct BlockContent"));
        const auto id = element.find("block_id");
        if (id == element.end()) return make_error("missing field `block_id`");
        if (!id->is_string()) return make_error(invalid_type(*id, "a string"));
        const auto content = element.find("content");
        if (content == element.end()) return make_error("missing field `content`");
        if (!content->is_string()) return make_error(invalid_type(*content, "a string"));
        out.push_back({id->get<std::string>(), content->get<std::string>()});
    }
    return out;
}

}  // namespace

Result<BatchResult> parse_batch_response(std::string_view text, const std::vector<BlockRequest>& blocks) {
    auto answer = read_batch(text);
    if (!answer) {
        LOG_ERROR("Failed to parse batch JSON response: {}\nRaw: {}", answer.error(),
                  truncate_utf8(text, kRawLogBytes));
        return make_error(fmt::format("Failed to parse batch response as JSON: {}", answer.error()));
    }

    std::set<std::string, std::less<>> requested;
    for (const auto& block : blocks) requested.insert(block.block_id);

    BatchResult result;
    // Blank ids are held back until every element is read, because a later element with the same
    // id may still bring text.
    std::vector<std::string> blank;
    for (auto& element : *answer) {
        if (!requested.contains(element.block_id)) {
            LOG_WARN("Batch response contains unknown block_id: {}", element.block_id);
            continue;
        }
        std::string cleaned = clean_llm_markdown_output(element.content);
        if (is_blank(cleaned)) {
            // The linear search keeps the ids in answer order and drops repeats, which a set would
            // not do for the order.
            if (std::find(blank.begin(), blank.end(), element.block_id) == blank.end())
                blank.push_back(element.block_id);
        } else {
            // Assignment lets the last non-blank text win for a repeated id. A blank repeat takes
            // the other branch, so it cannot erase text already stored.
            result.contents[element.block_id] = std::move(cleaned);
        }
    }
    // An id answered once with text and once blank has its text: it is not empty as well.
    for (auto& id : blank)
        if (!result.contents.contains(id)) result.empty_block_ids.push_back(std::move(id));

    // Adds the ids the answer never mentioned. For a request of A, B, C and an answer with B blank
    // and A "x", contents holds A, empty_block_ids already holds B, and C is appended here.
    // Searching the list first also keeps an id requested twice from being listed twice.
    for (const auto& block : blocks) {
        if (result.contents.contains(block.block_id)) continue;
        if (std::find(result.empty_block_ids.begin(), result.empty_block_ids.end(), block.block_id) !=
            result.empty_block_ids.end())
            continue;
        LOG_WARN("Block {} ({}) missing from batch response", block.block_id, block.block_name);
        result.empty_block_ids.push_back(block.block_id);
    }
    return result;
}

}  // namespace tavelo::llm
