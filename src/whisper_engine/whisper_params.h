#pragma once

#include "platform/hardware_profile.h"
#include "util/result.h"

#include <whisper.h>

#include <optional>
#include <string>

namespace tavelo::whisper_engine {

// What a language preference means to whisper.cpp: no code (detect) or a code, and whether to translate.
struct LanguageChoice {
    std::optional<std::string> code;
    bool translate = false;
};

// Absent, "auto" and "auto-translate" detect the language (the last also translates into English); any
// other text is handed on unchanged. A text with NUL or other control characters is refused.
util::Result<LanguageChoice> map_language(const std::optional<std::string>& language);

int beam_size_for(platform::PerformanceTier tier);
// Sampling temperature of the live (confidence) transcription; the plain one always uses 0.3.
float confidence_temperature_for(platform::PerformanceTier tier);
inline constexpr float kPlainTemperature = 0.3f;

// The per-call parameter block. `language` must outlive the returned block (it points into it).
whisper_full_params build_full_params(platform::PerformanceTier tier, float temperature,
                                      const LanguageChoice& language);

// Context parameters of every load: CPU/GPU and flash attention from the profile, no DTW.
whisper_context_params build_context_params(const platform::HardwareProfile& profile);

// What the load success line reports: the acceleration text and the tier's beam size and thread count.
std::string acceleration_text(const platform::HardwareProfile& profile);
int shown_beam_size(platform::PerformanceTier tier);
int shown_threads(const platform::HardwareProfile& profile);

}  // namespace tavelo::whisper_engine
