#pragma once

// Private to the database room: each file binds one group of data commands.

#include "util/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::database::api {

void register_meeting_commands(core::CommandRegistry& registry);
void register_transcript_commands(core::CommandRegistry& registry);
void register_config_commands(core::CommandRegistry& registry);
void register_folder_commands(core::CommandRegistry& registry);

// Text for a JSON reply: bytes that are not valid UTF-8 become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `None` or `Some("text")`, as the log lines show optional values.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace tavelo::database::api
