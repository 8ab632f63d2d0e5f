#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

// Binds every room's command bodies into the table.
void register_all_commands(core::CommandRegistry& registry);
}  // namespace tavelo::app
