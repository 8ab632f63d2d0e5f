#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::audio {
void register_audio_commands(core::CommandRegistry& registry);
}  // namespace tavelo::audio
