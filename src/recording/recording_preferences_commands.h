#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::recording {
// Recording preferences, the recordings folder and the capture backend.
void register_recording_preferences_commands(CommandRegistry& registry);
}  // namespace tavelo::recording
