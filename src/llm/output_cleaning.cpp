#include "llm/output_cleaning.h"

#include "llm/text_utils.h"

#include <optional>

namespace tavelo::llm {
namespace {

// Length of the tag (one of the two forms) at `pos`, or 0.
std::size_t tag_at(std::string_view text, std::size_t pos, std::string_view short_form,
                   std::string_view long_form) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(long_form)) return long_form.size();
    if (rest.starts_with(short_form)) return short_form.size();
    return 0;
}

// Same as replacing "(?s)<think(?:ing)?>.*?</think(?:ing)?>" with nothing; written by hand because
// std::regex recurses per character and overflows the stack on long answers.
std::string strip_reasoning(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t open = text.find("<think", search);
        if (open == std::string_view::npos) break;
        const std::size_t open_length = tag_at(text, open, "<think>", "<thinking>");
        if (open_length == 0) {
            search = open + 1;
            continue;
        }
        // Nearest closing tag of either form after the opening tag.
        std::size_t close = open + open_length;
        std::size_t close_length = 0;
        while ((close = text.find("</think", close)) != std::string_view::npos) {
            close_length = tag_at(text, close, "</think>", "</thinking>");
            if (close_length) break;
            ++close;
        }
        // No closing tag after this opening tag means none after any later one either.
        if (close == std::string_view::npos) break;
        out.append(text.substr(copied, open - copied));
        copied = search = close + close_length;
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<std::string_view> unwrap(std::string_view text, std::string_view opening) {
    if (!text.starts_with(opening)) return std::nullopt;
    std::string_view inner = text.substr(opening.size());
    if (!inner.ends_with("```")) return std::nullopt;
    inner.remove_suffix(3);
    return trim_unicode_whitespace(inner);
}

}  // namespace

std::string clean_llm_markdown_output(std::string_view text) {
    const std::string stripped = strip_reasoning(text);
    const std::string_view trimmed = trim_unicode_whitespace(stripped);
    if (auto inner = unwrap(trimmed, "```markdown\n")) return std::string(*inner);
    if (auto inner = unwrap(trimmed, "```\n")) return std::string(*inner);
    return std::string(trimmed);
}

}  // namespace tavelo::llm
