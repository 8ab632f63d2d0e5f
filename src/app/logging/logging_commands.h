#pragma once

namespace tavelo {
class CommandRegistry;
void register_logging_commands(CommandRegistry& registry);
}  // namespace tavelo
