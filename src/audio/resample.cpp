/*
 * Converts one stream of float samples from one rate to another and folds interleaved channels
 * into one. The ratio of target to source rate picks the filter, and each conversion builds its
 * own converter and feeds it the whole input in one call, so no filter state passes from one call
 * to the next. A caller that must know about a failure uses the Result form; the other form
 * swallows it.
 */
#include "audio/resample.h"

#include "core/logging/log.h"

using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio_processing";
}  // namespace

// The bounds are tested from the top and the first match wins. 16000 to 48000 Hz is 3.0 and takes
// the first branch, 44100 to 48000 Hz is about 1.09 and takes the linear 256 one, and 48000 to
// 24000 Hz is exactly 0.5 and so falls through to the last.
ResampleStrategy resample_strategy(double ratio) {
    if (ratio >= 2.0)
        return {512, SincInterpolation::Cubic, "High-quality upsampling (sinc_len=512, Cubic interpolation)",
                "High-quality upsampling"};
    if (ratio >= 1.5)
        return {384, SincInterpolation::Cubic, "Moderate upsampling (sinc_len=384, Cubic)",
                "Moderate upsampling"};
    if (ratio > 1.0)
        return {256, SincInterpolation::Linear, "Small upsampling (sinc_len=256, Linear)",
                "Small upsampling"};
    if (ratio > 0.5)
        return {384, SincInterpolation::Linear, "Moderate downsampling (sinc_len=384, Linear)",
                "Moderate downsampling"};
    return {512, SincInterpolation::Cubic, "Anti-aliased downsampling (sinc_len=512, Cubic)",
            "Anti-aliased downsampling"};
}

SincParameters resample_parameters(double ratio) {
    const auto strategy = resample_strategy(ratio);
    return SincParameters{strategy.sinc_len, kResamplerCutoff, strategy.sinc_len, strategy.interpolation};
}

Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate,
                                    std::uint32_t to_rate) {
    if (samples.empty()) return std::vector<float>{};
    // Equal rates must leave here: a ratio of 1.0 would otherwise pick the moderate downsampling
    // filter.
    if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    LOG_DEBUG("{}: {}Hz → {}Hz (ratio: {:.2f}x)", resample_strategy(ratio).log_label, from_rate, to_rate,
              ratio);
    auto converter =
        SincResampler::create(ratio, kMaxRelativeRatio, resample_parameters(ratio), samples.size());
    if (!converter) return std::move(converter).take_error();
    std::vector<float> out;
    if (auto done = converter->process(samples, out); !done) return std::move(done).take_error();
    LOG_DEBUG("Resampling complete: {} samples → {} samples", samples.size(), out.size());
    return out;
}

std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate,
                                  std::uint32_t to_rate) {
    auto converted = resample(samples, from_rate, to_rate);
    if (converted) return std::move(converted).value();
    // The copy handed back still has from_rate and its old length; only the log tells it from a
    // converted result.
    LOG_DEBUG("Resampling failed: {}, returning original audio", converted.error());
    return std::vector<float>(samples.begin(), samples.end());
}

std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels) {
    if (channels == 0) return std::vector<float>(samples.begin(), samples.end());
    // Rounds up so that a partial last group still gives a sample: 5 samples in 2 channels make (5
    // + 1) / 2 = 3 groups, the last covering index 4 alone.
    const std::size_t groups = (samples.size() + channels - 1) / channels;
    std::vector<float> mono(groups);
    const float count = static_cast<float>(channels);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t begin = g * channels;
        const std::size_t end = std::min(begin + channels, samples.size());
        float sum = 0.0f;
        for (std::size_t i = begin; i < end; ++i) sum += samples[i];
        mono[g] = sum / count;
    }
    return mono;
}

}  // namespace tavelo::audio
