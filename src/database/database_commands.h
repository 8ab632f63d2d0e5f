#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::database {

// The data commands: meetings, transcripts and search, configuration, folders and links.
void register_database_commands(CommandRegistry& registry);
}  // namespace tavelo::database
