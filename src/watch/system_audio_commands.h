#pragma once

// The page commands of the system-audio detector and of the stand-alone system capture.

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::watch {

void register_system_audio_commands(CommandRegistry& registry);

}  // namespace tavelo::watch
