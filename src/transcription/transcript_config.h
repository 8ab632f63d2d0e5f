#pragma once

#include "util/result.h"

#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

// The stored transcription provider and model; the API key is never read here.
struct TranscriptConfig {
    std::string provider;
    std::string model;
};

inline constexpr const char* kLocalWhisperProvider = "localWhisper";
inline constexpr const char* kParakeetProvider = "parakeet";

// Reads the single `transcript_settings` row through the managed `AppState`. No row gives the
// default ("localWhisper", "small"); a provider outside the known list is "Invalid provider: {}".
util::Result<std::optional<TranscriptConfig>> read_transcript_config(core::AppHandle& app);

}  // namespace tavelo::transcription
