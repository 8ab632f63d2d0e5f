#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::app {

void register_logging_commands(CommandRegistry& registry);
}  // namespace tavelo::app
