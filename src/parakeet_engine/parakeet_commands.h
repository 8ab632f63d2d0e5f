#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::parakeet_engine {

// The Parakeet engine's commands: model management, downloads, loading and transcription on the
// process-wide engine.
void register_parakeet_engine_commands(core::CommandRegistry& registry);
}  // namespace tavelo::parakeet_engine
