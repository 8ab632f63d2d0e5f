#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::recording {
// Recording preferences, the recordings folder and the capture backend.
void register_recording_preferences_commands(core::CommandRegistry& registry);
}  // namespace tavelo::recording
