#pragma once

#include "util/result.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tavelo::parakeet_engine {
class ParakeetEngine;
}

// The process-wide slots of the Parakeet engine.
namespace tavelo::parakeet_engine::commands {

// `MODELS_DIR`: the app data folder's "models", set once by the start-up hook.
void set_models_directory(std::filesystem::path dir);
std::optional<std::filesystem::path> get_models_directory();

// `PARAKEET_ENGINE`: a copy of the pointer, null while empty.
std::shared_ptr<ParakeetEngine> current_engine();

// Creates the engine on `MODELS_DIR` unless it exists; concurrent callers create one engine.
// "Failed to initialize Parakeet engine: {}" on failure, the slot staying empty.
util::Result<void> parakeet_init();

}  // namespace tavelo::parakeet_engine::commands
