/*
 * Parses JSON with repeated keys refused, and looks up keys that must be present.
 */
#include "notifications/strict_json.h"
#include "util/json_limits.h"

#include <fmt/format.h>

#include <string>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::read_json_bounded;
using tavelo::util::RepeatedKeys;
using tavelo::util::Result;

namespace tavelo::notifications {

Result<Json> parse_strict_json(std::string_view text) {
    return read_json_bounded(text, RepeatedKeys::Refuse);
}

// The pointer leads into `object`, which must outlive it. A key holding null counts as present.
Result<const Json*> required_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error(fmt::format("missing field `{}`", key));
    return &*it;
}

}  // namespace tavelo::notifications
