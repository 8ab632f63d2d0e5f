#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

void register_logging_commands(core::CommandRegistry& registry);
}  // namespace tavelo::app
