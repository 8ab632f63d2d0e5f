#pragma once

// Reading a JSON text into a tree in time linear in the text. Json::parse places each key of an object by
// comparing it with every key before it (the tree keeps keys in their order), so an object of n keys takes
// n² comparisons: 100,000 keys took half a minute.

#include "util/json.h"
#include "util/result.h"

#include <string_view>

namespace tavelo::util {

// What a key repeated in one object does: keep its first place and its last value, as Json::parse does, or
// make the text unreadable.
enum class RepeatedKeys { KeepLast, Refuse };

// The tree Json::parse gives, without exceptions; a malformed text gives the parser's own wording, a
// refused repeated key "duplicate field `key`". Recursion-free, but the tree's own copy and dump are not:
// check the depth first (json_limits.h).
Result<Json> read_json_linear(std::string_view text, RepeatedKeys repeated = RepeatedKeys::KeepLast);

// read_json_linear keeping repeated keys; a text it cannot read gives a discarded value.
Json parse_json_linear(std::string_view text);

}  // namespace tavelo::util
