#pragma once

#include "transcription/speech_engine.h"
#include "util/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

// The engine of one recording's transcription; copies share the engine.
struct TranscriptionEngine {
    std::shared_ptr<SpeechEngine> engine;

    bool is_model_loaded() const { return engine->is_model_loaded(); }
    std::optional<std::string> current_model() const { return engine->current_model(); }
    // "Whisper (direct)", "Parakeet (direct)" or the provider's name.
    std::string label() const { return engine->label(); }
};

// Picks the engine by the stored provider and makes sure it holds the model the configuration names
// (loading, replacing or keeping one). One call per transcription task.
util::Result<TranscriptionEngine> get_or_init_transcription_engine(core::AppHandle& app);

}  // namespace tavelo::transcription
