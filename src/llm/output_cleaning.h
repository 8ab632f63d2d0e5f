#pragma once

#include <string>
#include <string_view>

namespace tavelo::llm {

// Removes reasoning blocks (<think>…</think>, <thinking>…</thinking>, lower case only), trims, and
// unwraps one markdown fence ("```markdown\n" or "```\n" … "```") that encloses the whole text.
std::string clean_llm_markdown_output(std::string_view text);

}  // namespace tavelo::llm
