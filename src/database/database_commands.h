#pragma once

namespace tavelo {
class CommandRegistry;

// The data commands: meetings, transcripts and search, configuration, folders and links.
void register_database_commands(CommandRegistry& registry);
}  // namespace tavelo
