#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::whisper_engine {

// The Whisper engine's commands: model management, loading and transcription on the process-wide engine.
void register_whisper_engine_commands(core::CommandRegistry& registry);
}  // namespace tavelo::whisper_engine
