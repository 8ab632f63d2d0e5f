/*
 * Turns a hardware profile and a language preference into whisper.cpp parameters, and into the
 * texts and numbers shown for them. The functions keep no state. The language goes through
 * map_language first, and its result is then lent to build_full_params. One flash attention rule
 * feeds both the context parameters and the shown text, so the two agree on it.
 */
#include "whisper_engine/whisper_params.h"

#include <algorithm>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {

using platform::GpuType;
using platform::PerformanceTier;

namespace {
constexpr std::size_t kDtwMemBytes = 134'217'728;

bool has_control_character(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be -61 and pass for a control character;
        // as unsigned it is 195. A null byte is caught too, which would otherwise cut the C string
        // short.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Needs both a Metal or CUDA GPU and a High or Ultra tier: Metal at Medium gets none, nor does
// Vulkan at Ultra.
bool flash_attention(const platform::HardwareProfile& p) {
    bool gpu_kind = p.gpu_type == GpuType::Metal || p.gpu_type == GpuType::Cuda;
    bool tier = p.performance_tier == PerformanceTier::High || p.performance_tier == PerformanceTier::Ultra;
    return gpu_kind && tier;
}
}  // namespace

Result<LanguageChoice> map_language(const std::optional<std::string>& language) {
    if (!language || *language == "auto") return LanguageChoice{};
    // No code but translation on: the spoken language is detected and the text comes out in
    // English.
    if (*language == "auto-translate") return LanguageChoice{std::nullopt, true};
    // whisper.cpp takes the code as a C string; control characters are never part of a language code.
    if (has_control_character(*language))
        return make_error("Invalid language code: contains control characters");
    return LanguageChoice{*language, false};
}

int beam_size_for(PerformanceTier tier) {
    switch (tier) {
        case PerformanceTier::Low: return 1;
        case PerformanceTier::Medium: return 2;
        case PerformanceTier::High: return 3;
        case PerformanceTier::Ultra: return 5;
    }
    // Reached only by a value outside the enumerators; it matches High. Leaving out a default
    // label lets the compiler warn when a new tier is not handled.
    return 3;
}

// The stronger the tier, the lower the temperature, from 0.4 down to 0.1. The final return again
// matches High.
float confidence_temperature_for(PerformanceTier tier) {
    switch (tier) {
        case PerformanceTier::Low: return 0.4f;
        case PerformanceTier::Medium: return 0.3f;
        case PerformanceTier::High: return 0.2f;
        case PerformanceTier::Ultra: return 0.1f;
    }
    return 0.2f;
}

whisper_full_params build_full_params(PerformanceTier tier, float temperature,
                                      const LanguageChoice& language) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.strategy = WHISPER_SAMPLING_BEAM_SEARCH;
    p.beam_search.beam_size = beam_size_for(tier);
    p.beam_search.patience = 1.0f;
    // Borrows the pointer from the caller's string, so the language choice must outlive each use
    // of the returned parameters. Null makes whisper.cpp detect the language.
    p.language = language.code ? language.code->c_str() : nullptr;
    p.translate = language.translate;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    // whisper.cpp applies max_len only when token timestamps are on, so turning this off would
    // also end the splitting at 200 characters.
    p.token_timestamps = true;
    p.max_len = 200;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.temperature = temperature;
    p.max_initial_ts = 1.0f;
    // A decode that misses the entropy or log probability limit counts as failed, and whisper.cpp
    // tries again at a higher temperature than the one set above.
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.55f;
    return p;
}

whisper_context_params build_context_params(const platform::HardwareProfile& profile) {
    whisper_context_params p = whisper_context_default_params();
    // The Low tier runs on the CPU even when a GPU is present.
    p.use_gpu = profile.has_gpu_acceleration && profile.performance_tier != PerformanceTier::Low;
    p.flash_attn = flash_attention(profile);
    p.gpu_device = 0;
    p.dtw_token_timestamps = false;
    p.dtw_mem_size = kDtwMemBytes;
    return p;
}

std::string acceleration_text(const platform::HardwareProfile& profile) {
    const bool flash = flash_attention(profile);
    switch (profile.gpu_type) {
        case GpuType::None: return "CPU processing only";
        case GpuType::Metal:
            return flash ? "Metal GPU with Flash Attention (Ultra-Fast)" : "Metal GPU acceleration";
        case GpuType::Cuda:
            return flash ? "CUDA GPU with Flash Attention (Ultra-Fast)" : "CUDA GPU acceleration";
        case GpuType::Vulkan: return "Vulkan GPU acceleration";
        case GpuType::OpenCL: return "OpenCL GPU acceleration";
    }
    return "CPU processing only";
}

int shown_beam_size(PerformanceTier tier) { return beam_size_for(tier); }

// Caps the core count by tier: at High, 4 cores show 4 and 16 cores show 6, while Low is 2
// whatever the count. build_full_params does not use this number.
int shown_threads(const platform::HardwareProfile& profile) {
    const int cores = profile.cpu_cores;
    switch (profile.performance_tier) {
        case PerformanceTier::Low: return 2;
        case PerformanceTier::Medium: return std::min(cores, 4);
        case PerformanceTier::High: return std::min(cores, 6);
        case PerformanceTier::Ultra: return std::min(cores, 8);
    }
    return std::min(cores, 6);
}

}  // namespace tavelo::whisper_engine
