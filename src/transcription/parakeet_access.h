#pragma once

// What transcription uses of the Parakeet engine. The Parakeet room installs its engine here at
// start-up; until then `PARAKEET_ENGINE` reads empty and creating the engine fails.

#include "util/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::transcription {

struct ParakeetModelEntry {
    std::string name;
    bool available = false;  // status `Available`
    bool int8 = false;       // quantization `Int8`
};

class ParakeetEngineAccess {
public:
    virtual ~ParakeetEngineAccess() = default;
    virtual bool is_model_loaded() = 0;
    virtual std::optional<std::string> get_current_model() = 0;
    // Mono 16 kHz samples; the engine's error text on failure.
    virtual Result<std::string> transcribe_audio(std::vector<float> samples) = 0;
    // Catalogue order, after refreshing the statuses.
    virtual Result<std::vector<ParakeetModelEntry>> discover_models() = 0;
    virtual Result<void> load_model(const std::string& name) = 0;
};

struct ParakeetHooks {
    // A copy of the `PARAKEET_ENGINE` pointer; null when empty.
    std::function<std::shared_ptr<ParakeetEngineAccess>()> current_engine;
    // The body of `parakeet_init`: "Failed to initialize Parakeet engine: {}" on failure.
    std::function<Result<void>()> parakeet_init;
};

void set_parakeet_hooks(ParakeetHooks hooks);
std::shared_ptr<ParakeetEngineAccess> current_parakeet_engine();
Result<void> parakeet_init();

}  // namespace tavelo::transcription
