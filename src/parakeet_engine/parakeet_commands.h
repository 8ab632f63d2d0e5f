#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::parakeet_engine {

// The Parakeet engine's commands: model management, downloads, loading and transcription on the
// process-wide engine.
void register_parakeet_engine_commands(CommandRegistry& registry);
}  // namespace tavelo::parakeet_engine
