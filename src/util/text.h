#pragma once

// UTF-8 text on ICU: validity, the Unicode White_Space property, trimming, splitting and lower-casing.
// Invalid bytes are never white space.

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::util::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8: each maximal invalid subsequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Unicode scalar values; an invalid subsequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space at both ends.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// Empty or only Unicode white space.
bool is_blank(std::string_view utf8);

// Words separated by runs of Unicode white space; no empty words.
std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8);

// Full Unicode lower-casing, locale-independent; text that is not valid UTF-8 comes back unchanged.
std::string to_lower_unicode(std::string_view utf8);

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The first `max_bytes` bytes, shortened to the last whole character.
std::string_view truncate_utf8(std::string_view utf8, std::size_t max_bytes);

// How much of a page's argument an error text repeats: enough to recognise it, never the whole of a
// huge one.
inline constexpr std::size_t kEchoedArgumentBytes = 300;

// `text` when it fits `max_bytes`, else its first whole characters within them followed by "…".
std::string echoed(std::string_view text, std::size_t max_bytes = kEchoedArgumentBytes);

}  // namespace tavelo::util::text
