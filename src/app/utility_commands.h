#pragma once

namespace tavelo {
class CommandRegistry;
void register_utility_commands(CommandRegistry& registry);
}  // namespace tavelo
