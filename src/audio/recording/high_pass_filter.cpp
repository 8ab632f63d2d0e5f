#include "audio/recording/high_pass_filter.h"

#include "app/logging/log.h"

#include <numbers>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio_processing";
}  // namespace

HighPassFilter::HighPassFilter(float cutoff_hz, std::uint32_t sample_rate)
    : cutoff_hz_(cutoff_hz), sample_rate_(static_cast<float>(sample_rate)) {
    const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff_hz_);
    const float dt = 1.0f / sample_rate_;
    alpha_ = rc / (rc + dt);
    LOG_INFO("Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff_hz_, sample_rate);
}

std::vector<float> HighPassFilter::process(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    process_in_place(out);
    return out;
}

void HighPassFilter::process_in_place(std::span<float> samples) {
    for (float& sample : samples) {
        const float x = sample;
        const float y = alpha_ * ((prev_output_ + x) - prev_input_);
        prev_input_ = x;
        prev_output_ = y;
        sample = y;
    }
}

}  // namespace tavelo::audio
