#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::audio {
void register_audio_commands(CommandRegistry& registry);
}  // namespace tavelo::audio
