/*
 * Builds the two messages that ask a model to write scorecard texts. The system message is
 * assembled in a fixed order: role, optional vacancy and CV, numbered evaluation areas, rules,
 * output format. The user message carries the transcript and repeats the ids to answer. Both are
 * built from the same list of blocks, so callers must pass the same list to each for the ids to
 * agree.
 */
#include "llm/scorecard_prompt.h"

#include <fmt/format.h>

namespace tavelo::llm {
namespace {

constexpr std::string_view kOpening =
    "You are an expert interview evaluator. Generate assessment content for the evaluation areas listed "
    "below, "
    "based on the interview transcript.\n";

// Starts with a blank line because it is appended directly behind the last area's instructions,
// which may end without a newline.
constexpr std::string_view kRules =
    "\n\n**RULES:**\n"
    "1. Base evaluations ONLY on information present in the transcript.\n"
    "2. If an area is not covered in the transcript, write a short message stating there is not enough "
    "information to evaluate this area. Write this message in the SAME language as the transcript (e.g., in "
    "Russian: \"Недостаточно информации в транскрипте для оценки данной области.\").\n"
    "3. Provide specific examples and quotes from the transcript to support your evaluation.\n"
    "4. **LANGUAGE (CRITICAL)**: You MUST write ALL evaluation content in the SAME language as the "
    "transcript. "
    "If the transcript is in Russian — write in Russian. If in English — write in English. NEVER write in a "
    "different language than the transcript. This is mandatory and non-negotiable.\n"
    "5. Do NOT include block names or headers in the content — only the evaluation text itself.\n"
    "6. When a block's instructions request a bullet list, you MUST format each item as a markdown list item "
    "starting with \"- \". Never output bullet-list blocks as plain text paragraphs.\n"
    "7. Output ONLY valid JSON. Do not wrap in markdown code fences.";

// Its wording refers to "the IDs above", so it has to follow the evaluation areas. It is appended
// as plain text; run through fmt::format, the braces of the JSON example would be taken for
// placeholders.
constexpr std::string_view kOutputFormat =
    "\n\n**OUTPUT FORMAT (JSON):**\n"
    "Respond with a JSON object containing a \"blocks\" array. Each element must have \"block_id\" (matching "
    "the IDs above) and \"content\" (the evaluation text as a string). Include ALL requested blocks."
    "\n\nExample:\n"
    "{\"blocks\": [{\"block_id\": \"ssec-example-1\", \"content\": \"The candidate demonstrated...\"}]}";

// Treats an empty text like a missing one, so no empty section is written. Text made only of
// spaces still counts as present.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string build_system_prompt(const std::vector<BlockRequest>& blocks, const GenerationContext& context) {
    std::string prompt(kOpening);
    if (present(context.vacancy_description)) {
        prompt += "\n\n**VACANCY DESCRIPTION:**\n<vacancy>\n";
        // Inserted unescaped between the tags, so a closing tag inside the text would end the
        // section early for the reader.
        prompt += *context.vacancy_description;
        prompt +=
            "\n</vacancy>\n\nWhen evaluating, assess the candidate's fit against the vacancy requirements "
            "where relevant.";
    }
    if (present(context.candidate_cv)) {
        prompt += "\n\n**CANDIDATE CV:**\n<cv>\n";
        prompt += *context.candidate_cv;
        prompt +=
            "\n</cv>\n\nWhen relevant, cross-reference CV claims with what the candidate demonstrated in the "
            "interview. Note both confirmations and discrepancies.";
    }
    prompt += "\n\n**EVALUATION AREAS:**\n\n";
    // The blank line goes between areas only. Numbers start at 1: the first block, named Skills
    // with id s1, begins as 1. **Skills** (block_id: "s1").
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) prompt += "\n\n";
        prompt += fmt::format("{}. **{}** (block_id: \"{}\")\n   Instructions: {}", i + 1,
                              blocks[i].block_name, blocks[i].block_id, blocks[i].instructions);
    }
    prompt += kRules;
    prompt += kOutputFormat;
    return prompt;
}

std::string build_user_prompt(std::string_view transcript, const std::vector<BlockRequest>& blocks) {
    // Blocks s1 and s2 give "s1", "s2", which the brackets below turn into a JSON-style list; no
    // blocks give [].
    std::string ids;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) ids += ", ";
        ids += '"';
        ids += blocks[i].block_id;
        ids += '"';
    }
    // The transcript is an argument and not part of the format string, so braces in it come
    // through unchanged.
    return fmt::format(
        "<transcript>\n{}\n</transcript>\n\nGenerate evaluations for block_ids: [{}]. Respond with "
        "valid JSON.",
        transcript, ids);
}

}  // namespace tavelo::llm
