#pragma once

// Sample-rate conversion with the capture's fixed converter parameters, and the down-mix.

#include "audio/recording/sinc_resampler.h"
#include "util/result.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavelo::audio {

inline constexpr std::uint32_t kPipelineSampleRateHz = 48000;
inline constexpr double kMaxRelativeRatio = 2.0;
inline constexpr float kResamplerCutoff = 0.95f;

// Sinc length and interpolation chosen by ratio = target / source; unequal rates only.
struct ResampleStrategy {
    std::size_t sinc_len;
    SincInterpolation interpolation;
    std::string_view description;  // what the capture logs for its stream
    std::string_view log_label;    // what the one-shot conversion logs
};
ResampleStrategy resample_strategy(double ratio);
// The strategy's parameters with the common ones (cutoff 0.95, oversampling = sinc length).
SincParameters resample_parameters(double ratio);

// One call over the whole input; the filter tail is not drained (about input length × ratio samples).
util::Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate,
                                          std::uint32_t to_rate);
// As `resample`, but a failure gives a copy of the input.
std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate,
                                  std::uint32_t to_rate);

// Mean of each group of `channels` samples; a short last group is divided by the full count too.
std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels);

}  // namespace tavelo::audio
