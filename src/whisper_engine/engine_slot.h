#pragma once

#include "util/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo::whisper_engine {
class WhisperEngine;
}

// The process-wide slots of the Whisper engine.
namespace tavelo::whisper_engine::commands {

// `MODELS_DIR`: set once by the start-up hook (the app data folder's "models"); later calls change nothing.
void set_models_directory(std::filesystem::path dir);
std::optional<std::filesystem::path> get_models_directory();

// `WHISPER_ENGINE`: filled once by `whisper_init`, never emptied. Returns a copy of the pointer (null when
// empty); callers work on the copy.
std::shared_ptr<WhisperEngine> current_engine();

// Creates the process-wide engine on `MODELS_DIR` unless it exists; concurrent callers create one engine.
// "Failed to initialize whisper engine: {}" on failure.
util::Result<void> whisper_init();

// The transcription language preference as `get_language_preference_internal` yields it. The start-up
// room owns the preference and installs its reader here; until then the launch value "ru" applies.
using LanguagePreferenceReader = std::function<std::optional<std::string>()>;
void set_language_preference_reader(LanguagePreferenceReader reader);
std::optional<std::string> language_preference();

}  // namespace tavelo::whisper_engine::commands
