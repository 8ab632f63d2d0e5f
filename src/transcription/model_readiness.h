#pragma once

#include "util/result.h"

#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

// Before a recording: the engine named by the stored provider exists and holds a model, loading the
// configured one or the first available one when none is loaded.
util::Result<void> validate_transcription_model_ready(core::AppHandle& app);

// The two engine steps; each yields the name of the model that is ready.
util::Result<std::string> whisper_validate_model_ready_with_config(core::AppHandle& app);
util::Result<std::string> parakeet_validate_model_ready_with_config(core::AppHandle& app);

}  // namespace tavelo::transcription
