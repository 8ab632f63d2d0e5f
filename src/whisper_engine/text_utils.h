#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::whisper_engine {

// Valid UTF-8: each maximal invalid subsequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Unicode scalar values of valid UTF-8.
std::vector<char32_t> code_points(std::string_view utf8);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view utf8);

// Words separated by runs of Unicode white space; no empty words.
std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8);

// Full Unicode lower-casing, locale-independent.
std::string to_lower_unicode(std::string_view utf8);

// A text in double quotes with quotes, backslashes and control characters escaped (\0, \t, \n, \r, \u{..}).
std::string debug_quoted(std::string_view utf8);

}  // namespace tavelo::whisper_engine
