#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::database {

// The data commands: meetings, transcripts and search, configuration, folders and links.
void register_database_commands(core::CommandRegistry& registry);
}  // namespace tavelo::database
