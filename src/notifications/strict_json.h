#pragma once

// The JSON reading rules shared by the settings file and the records the pages send: a key that occurs
// twice in one object is refused, every listed key is required, unknown keys are skipped, and the
// messages name the key the way the pages expect ("missing field `sound`").

#include "core/commands/command_args.h"
#include "util/json.h"
#include "util/result.h"

#include <string_view>

namespace tavelo::notifications {

// Parses one JSON document; a repeated key in any object fails with "duplicate field `{}`".
util::Result<util::Json> parse_strict_json(std::string_view text);

// The value under `key`, or "missing field `{}`".
util::Result<const util::Json*> required_field(const util::Json& object, std::string_view key);

// Reads `key` of `object` with the command layer's decoders (bool, u64, text, lists of them).
template <class T>
util::Result<T> read_field(const util::Json& object, std::string_view key) {
    auto value = required_field(object, key);
    if (!value) return std::move(value).take_error();
    return core::ArgDecoder<T>::decode(**value);
}

}  // namespace tavelo::notifications
