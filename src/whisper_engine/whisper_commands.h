#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::whisper_engine {

// The Whisper engine's commands: model management, loading and transcription on the process-wide engine.
void register_whisper_engine_commands(CommandRegistry& registry);
}  // namespace tavelo::whisper_engine
