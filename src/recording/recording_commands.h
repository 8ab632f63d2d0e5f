#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::recording {

// The recording control and status commands.
void register_recording_commands(core::CommandRegistry& registry);

}  // namespace tavelo::recording
