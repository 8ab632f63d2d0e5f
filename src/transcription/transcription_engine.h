#pragma once

#include "transcription/parakeet_access.h"
#include "transcription/transcription_provider.h"
#include "util/result.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavelo {
class AppHandle;
}
namespace tavelo::whisper_engine {
class WhisperEngine;
}

namespace tavelo::transcription {

// The engine of one recording's transcription; copies share the engine.
struct TranscriptionEngine {
    struct Whisper {
        std::shared_ptr<whisper_engine::WhisperEngine> engine;
    };
    struct Parakeet {
        std::shared_ptr<ParakeetEngineAccess> engine;
    };
    struct Provider {
        std::shared_ptr<TranscriptionProvider> provider;
    };

    std::variant<Whisper, Parakeet, Provider> value;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    bool is_model_loaded() const;
    std::optional<std::string> current_model() const;
    // "Whisper (direct)", "Parakeet (direct)" or the provider's name.
    std::string label() const;
};

// Picks the engine by the stored provider and makes sure it holds the model the configuration names
// (loading, replacing or keeping one). One call per transcription task.
Result<TranscriptionEngine> get_or_init_transcription_engine(AppHandle& app);

}  // namespace tavelo::transcription
