/*
 * Decodes command arguments from JSON and words the errors for values that do not fit. find looks
 * a key up in the payload, an ArgDecoder turns the value into a C++ type, and check_length bounds
 * certain texts. Decoders return their error, which names neither key nor command, while find and
 * check_length throw ArgError; wrap adds the key and command to a cause.
 */
#include "core/commands/command_args.h"

#include "util/text.h"

#include <cmath>
#include <limits>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::core {

// Names the kind of a value for an error message, with the value itself for booleans, numbers and
// strings. A string goes through text::echoed and is then dumped as JSON, so quotes and control
// characters arrive escaped.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string:
            return fmt::format("string {}", Json(text::echoed(v.get_ref<const std::string&>())).dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unexpected value";
    }
}

// For true where text is wanted: "invalid type: boolean `true`, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

Result<std::string> ArgDecoder<std::string>::decode(const Json& v) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> ArgDecoder<bool>::decode(const Json& v) {
    if (!v.is_boolean()) return make_error(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {

// Separates a wrong kind of value from a number out of range. For u32, 4294967295 passes,
// 4294967296 and -1 are an "invalid value", and 3.0 is an "invalid type" because floating-point
// numbers are not converted.
template <class T>
Result<T> decode_unsigned(const Json& v, std::string_view type_name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return make_error(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
        return static_cast<T>(n);
    }
    // The JSON library may hold a non-negative number as signed, for instance when it was built
    // from a C++ int, so this case gets the same range check.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        auto n = static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (n > std::numeric_limits<T>::max())
            return make_error(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
        return static_cast<T>(n);
    }
    if (v.is_number_integer())  // negative
        return make_error(
            fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), type_name));
    return make_error(invalid_type(v, type_name));
}

}  // namespace

Result<std::uint32_t> ArgDecoder<std::uint32_t>::decode(const Json& v) {
    return decode_unsigned<std::uint32_t>(v, "u32");
}
Result<std::uint64_t> ArgDecoder<std::uint64_t>::decode(const Json& v) {
    return decode_unsigned<std::uint64_t>(v, "u64");
}

Result<std::int64_t> ArgDecoder<std::int64_t>::decode(const Json& v) {
    // is_number_integer is also true for unsigned values, hence the second test; those take the
    // range check below, where 9223372036854775808 is refused instead of wrapping to a negative
    // number.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return make_error(fmt::format("invalid value: integer `{}`, expected i64", n));
        return static_cast<std::int64_t>(n);
    }
    return make_error(invalid_type(v, "i64"));
}

Result<double> ArgDecoder<double>::decode(const Json& v) {
    // Integers are accepted too, so 3 decodes as 3.0.
    if (!v.is_number()) return make_error(invalid_type(v, "f64"));
    return v.get<double>();
}

Result<float> ArgDecoder<float>::decode(const Json& v) {
    if (!v.is_number()) return make_error(invalid_type(v, "f32"));
    // Narrowed from double, so digits beyond float precision are rounded without an error.
    return static_cast<float>(v.get<double>());
}

// A bytes payload throws even for an optional key, while a payload that is no object counts as
// lacking the key. A key that is present with null returns a pointer to that null, not nullptr, so
// callers can tell the two apart. The pointer refers into the payload and must not outlive it.
const Json* CommandArgs::find(std::string_view key, bool required) const {
    if (payload_.is_bytes)
        throw ArgError(wrap(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key)));
    if (payload_.object.is_object()) {
        auto it = payload_.object.find(key);
        if (it != payload_.object.end()) return &*it;
    }
    if (required) throw ArgError(wrap(key, fmt::format("command {} missing required key {}", command_, key)));
    return nullptr;
}

namespace {

// key is matched exactly against the argument's name; label is the wording the user sees.
struct TextBound {
    std::string_view key;
    std::string_view label;
    std::size_t max_characters;
};

constexpr std::size_t kNameCharacters = 1'000;
constexpr std::size_t kLongTextCharacters = 1'000'000;
constexpr std::size_t kQueryCharacters = 10'000;

constexpr TextBound kTextBounds[] = {
    {"title", "Title", kNameCharacters},
    {"meetingTitle", "Meeting title", kNameCharacters},
    {"meetingName", "Meeting name", kNameCharacters},
    {"candidateName", "Candidate name", kNameCharacters},
    {"name", "Name", kNameCharacters},
    {"prompt", "Prompt", kLongTextCharacters},
    {"description", "Description", kLongTextCharacters},
    {"cvText", "CV text", kLongTextCharacters},
    {"query", "Search query", kQueryCharacters},
};

// Unicode characters; invalid bytes never reach here (the JSON reader refuses them).
std::size_t count_characters(std::string_view utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts
    // once.
    std::size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

// Limits are inclusive, and a key outside the table has none. A title of 600 "é" takes 1,200
// bytes, is therefore counted, and passes with 600 characters; 1,001 characters throw.
void CommandArgs::check_length(std::string_view key, std::string_view text) {
    for (const auto& bound : kTextBounds) {
        if (bound.key != key) continue;
        // Each character takes at least one byte, so short texts need no count.
        if (text.size() > bound.max_characters && count_characters(text) > bound.max_characters)
            throw ArgError(
                fmt::format("{} is too long (at most {} characters)", bound.label, bound.max_characters));
        return;
    }
}

// Shared frame for argument errors, so each cause passed in should read as the end of the
// sentence.
std::string CommandArgs::wrap(std::string_view key, std::string_view cause) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string CommandArgs::missing_state_text(std::string_view key) const {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
        "command",
        key, command_);
}

}  // namespace tavelo::core
