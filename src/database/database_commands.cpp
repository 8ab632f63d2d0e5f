/*
 * Puts the four groups of data commands into the registry, and holds two text helpers of the api
 * namespace that make bytes or an optional string fit to show.
 */
#include "database/database_commands.h"

#include "database/api/api_commands.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

using tavelo::core::CommandRegistry;

namespace tavelo::database {

void register_database_commands(CommandRegistry& registry) {
    api::register_meeting_commands(registry);
    api::register_transcript_commands(registry);
    api::register_config_commands(registry);
    api::register_folder_commands(registry);
}

namespace api {
// U8_NEXT moves i past each character and sets c negative for an ill-formed sequence, which
// becomes U+FFFD: the bytes 61 FF 62 come out as "a", U+FFFD, "b".
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(bytes.size());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : "None";
}
}  // namespace api

}  // namespace tavelo::database
