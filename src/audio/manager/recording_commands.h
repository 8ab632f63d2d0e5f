#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::audio {

// The recording control and status commands; also wires transcription into the recording and installs
// this recording pipeline as the one the shell's start and stop wrappers and the tray use.
void register_recording_commands(CommandRegistry& registry);

}  // namespace tavelo::audio
