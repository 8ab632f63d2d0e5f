/*
 * Converts samples to 16 kHz by smoothing them and then interpolating between neighbouring
 * smoothed values.
 */
#include "speech_pipeline/vad/resample_to_16k.h"

#include <algorithm>
#include <cmath>

#include "core/logging/log.h"

namespace tavelo::speech_pipeline::vad {
namespace {

constexpr std::string_view kLogTarget = "app_lib::audio::vad";
constexpr uint32_t kTargetRateHz = 16000;
// floor(1 / 0.4), bounded to 1..5.
constexpr std::ptrdiff_t kSmoothingHalfWidth = 2;

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t input_rate) {
    if (input_rate == kTargetRateHz) return {samples.begin(), samples.end()};

    const auto n = static_cast<std::ptrdiff_t>(samples.size());
    std::vector<float> smoothed(samples.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // At the edges the window shrinks and the divisor below shrinks with it: in an input of
        // five or more samples, sample 0 is the mean of three, sample 1 of four, and inner ones of
        // five.
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, i - kSmoothingHalfWidth);
        const std::ptrdiff_t last = std::min<std::ptrdiff_t>(n - 1, i + kSmoothingHalfWidth);
        float sum = 0.0f;
        for (std::ptrdiff_t j = first; j <= last; ++j) sum += samples[static_cast<std::size_t>(j)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(last - first + 1);
    }

    const double ratio = static_cast<double>(input_rate) / static_cast<double>(kTargetRateHz);
    const auto m = static_cast<std::size_t>(static_cast<double>(n) / ratio);
    std::vector<float> out;
    out.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        // At 44100 Hz the step is 2.75625, so output 1 lies 0.75625 of the way from smoothed[2] to
        // smoothed[3].
        const double x = ratio * static_cast<double>(k);
        const auto j = static_cast<std::size_t>(std::floor(x));
        // Below 16 kHz the last positions can fall past the last sample: four samples at 8 kHz
        // give eight outputs, and the eighth, at 3.5, has no right neighbour and repeats
        // smoothed[3].
        if (j + 1 < samples.size()) {
            const float fraction = static_cast<float>(x - static_cast<double>(j));
            out.push_back(smoothed[j] + (smoothed[j + 1] - smoothed[j]) * fraction);
        } else if (j < samples.size()) {
            out.push_back(smoothed[j]);
        }
    }
    LOG_DEBUG("Resampled from {} samples ({}Hz) to {} samples (16kHz) with anti-aliasing", samples.size(),
              input_rate, out.size());
    return out;
}

}  // namespace tavelo::speech_pipeline::vad
