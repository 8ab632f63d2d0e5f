/*
 * Checks the length of texts from the pages before the commands store them, and formats optional
 * values for log lines.
 */
#include "scorecards/command_support.h"

#include <fmt/format.h>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::scorecards {

Result<void> check_length(std::string_view label, const std::string& text, std::size_t max_chars) {
    // Bytes bound the characters from above; count code points only when the bytes could exceed the limit.
    if (text.size() <= max_chars) return ok_result();
    std::size_t chars = 0;
    // Every UTF-8 byte except a continuation byte (10xxxxxx) adds one: "é" is 0xC3 0xA9, two
    // bytes, and counts as 1.
    for (unsigned char byte : text) chars += (byte & 0xC0) != 0x80;
    if (chars <= max_chars) return ok_result();
    return make_error(fmt::format("{} is too long (at most {} characters)", label, max_chars));
}

Result<void> check_block_texts(const std::string& name, const std::string& prompt) {
    if (auto ok = check_length("Name", name, kMaxNameChars); !ok) return ok;
    return check_length("Prompt", prompt, kMaxLongTextChars);
}

// `{:?}` quotes and escapes the text, so a line feed in it cannot split the log line.
std::string debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : "None";
}

}  // namespace tavelo::scorecards
