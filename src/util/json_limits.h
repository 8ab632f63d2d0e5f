#pragma once

// Bounds on JSON from outside the process (page requests, files, service replies), checked before the
// text is parsed: a deep enough document overflows the stack of any recursive copy or dump of the tree.

#include "util/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavelo::util {

inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;
// A request at this many members and elements is read in under half a second (an object of as many keys,
// the worst case); the largest a page sends, a long interview's transcript, holds 11 values a segment.
inline constexpr std::size_t kMaxRequestValues = 200'000;

inline constexpr std::string_view kRequestTooLargeText = "Request too large";
inline constexpr std::string_view kRequestTooDeepText = "Request too deeply nested";

// True when arrays and objects nest deeper than `max_depth` anywhere in the text (strings skipped). Linear,
// allocation-free; the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Why a page's request is refused before it is parsed: kRequestTooLargeText over kMaxRequestBytes or
// kMaxRequestValues (members and elements in all), kRequestTooDeepText nested deeper than kMaxJsonDepth;
// nullopt within them. One linear pass, strings skipped; the text need not be valid JSON. Read a request
// that passes with parse_json_linear (json_tree.h).
std::optional<std::string_view> request_refusal(std::string_view text);

// Parses without exceptions, in linear time; a text over `max_bytes`, nested too deep or malformed gives a
// discarded value.
Json parse_json_bounded(std::string_view text, std::size_t max_bytes = kMaxRequestBytes);

// The top-level "id" of a request when it is a number, a string or null and can be read before anything
// else goes wrong; null otherwise. Iterative, so any nesting is safe; a cut-off text still yields an id
// that came before the cut.
Json read_request_id(std::string_view text);

}  // namespace tavelo::util
