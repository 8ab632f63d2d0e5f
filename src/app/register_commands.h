#pragma once

namespace tavelo {
class CommandRegistry;
// Binds every room's command bodies into the table.
void register_all_commands(CommandRegistry& registry);
}  // namespace tavelo
