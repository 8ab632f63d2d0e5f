#pragma once

// Bounds on JSON from outside the process (page requests, files, service replies), checked before the
// text is parsed: a deep enough document overflows the stack of any recursive copy or dump of the tree.

#include "util/json.h"
#include "util/json_tree.h"
#include "util/result.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavelo::util {

inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;
// An object of this many keys is read in under half a second, and the tree finds a key by comparing it with
// every key of its object.
inline constexpr std::size_t kMaxObjectMembers = 200'000;
// Each value of the tree takes 16 bytes and an empty array or object 32 more, so 64 MiB of `[],` built a
// tree of over 1 GB. The largest request a page has a reason to send is samples of audio at 16 kHz (the
// transcribe and chunk commands): six minutes of them.
inline constexpr std::size_t kMaxRequestValues = 6 * 60 * 16'000;
// The tree's estimated size: 16 bytes a value; 32 more an array or object; 48 more a string, key or value
// (its own allocation), and its bytes past 15 plus 16 (a second one). Six minutes of samples is 92 MB of
// it; a request of as many `""` built 470 MB, and four at once 1.7 GB.
inline constexpr std::size_t kMaxRequestTreeBytes = 128u * 1024 * 1024;

inline constexpr std::string_view kRequestTooLargeText = "Request too large";
inline constexpr std::string_view kRequestTooDeepText = "Request too deeply nested";

// True when arrays and objects nest deeper than `max_depth` anywhere in the text (strings skipped). Linear;
// the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Why a page's request is refused before it is parsed: kRequestTooLargeText over kMaxRequestBytes, with
// an object of more than kMaxObjectMembers members, more than kMaxRequestValues values in all (every
// array element, member value and the top value) or a tree estimated over kMaxRequestTreeBytes,
// kRequestTooDeepText nested deeper than kMaxJsonDepth;
// nullopt within them. One linear pass, strings skipped; the text need not be valid JSON. Read a request
// that passes with parse_json_linear (json_tree.h).
std::optional<std::string_view> request_refusal(std::string_view text);

// A text from outside (an outside service's reply, a file) read into its tree in time linear in its size:
// "nested too deeply" past kMaxJsonDepth, otherwise read_json_linear's tree or cause.
Result<Json> read_json_bounded(std::string_view text, RepeatedKeys repeated = RepeatedKeys::KeepLast);

// Parses without exceptions, in linear time; a text over `max_bytes`, nested too deep or malformed gives a
// discarded value.
Json parse_json_bounded(std::string_view text, std::size_t max_bytes = kMaxRequestBytes);

// The top-level "id" of a request when it is a number, a string or null and can be read before anything
// else goes wrong; null otherwise. Iterative, so any nesting is safe; a cut-off text still yields an id
// that came before the cut.
Json read_request_id(std::string_view text);

}  // namespace tavelo::util
