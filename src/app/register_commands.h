#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::app {

// Binds every room's command bodies into the table.
void register_all_commands(CommandRegistry& registry);
}  // namespace tavelo::app
