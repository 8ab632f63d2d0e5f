#pragma once

// The page commands of the system-audio detector and of the stand-alone system capture.

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::watch {

void register_system_audio_commands(core::CommandRegistry& registry);

}  // namespace tavelo::watch
