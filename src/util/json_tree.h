#pragma once

// Reading a JSON text into a tree in time linear in the text. Json::parse places each key of an object by
// comparing it with every key before it (the tree keeps keys in their order), so an object of n keys takes
// n² comparisons: 100,000 keys took half a minute.

#include "util/json.h"

#include <string_view>

namespace tavelo::util {

// The tree Json::parse gives, without exceptions: a repeated key keeps its first place and its last value;
// a malformed text gives a discarded value. Recursion-free, but the tree's own copy and dump are not: check
// the depth first (json_limits.h).
Json parse_json_linear(std::string_view text);

}  // namespace tavelo::util
