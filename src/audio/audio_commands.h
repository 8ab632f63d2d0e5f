#pragma once

namespace tavelo {
class CommandRegistry;
void register_audio_commands(CommandRegistry& registry);
}  // namespace tavelo
