#pragma once

#include <string>
#include <string_view>

namespace tavelo::llm {

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// The first `max_bytes` bytes of UTF-8 text, shortened to the last whole character.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tavelo::llm

namespace tavelo::llm {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace tavelo::llm
