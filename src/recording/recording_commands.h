#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::recording {

// The recording control and status commands.
void register_recording_commands(CommandRegistry& registry);

}  // namespace tavelo::recording
