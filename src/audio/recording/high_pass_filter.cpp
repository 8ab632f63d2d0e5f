/*
 * Removes slow drift and low rumble by following only the changes in the signal. The constructor
 * turns the cutoff into one coefficient, and process() copies its input and runs
 * process_in_place() on the copy.
 */
#include "audio/recording/high_pass_filter.h"

#include "core/logging/log.h"

#include <numbers>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio_processing";
}  // namespace

HighPassFilter::HighPassFilter(float cutoff_hz, std::uint32_t sample_rate)
    : cutoff_hz_(cutoff_hz), sample_rate_(static_cast<float>(sample_rate)) {
    const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff_hz_);
    const float dt = 1.0f / sample_rate_;
    // A cutoff of 80 Hz at 48000 Hz gives about 0.9896; a higher cutoff lowers it, so the output
    // forgets faster.
    alpha_ = rc / (rc + dt);
    LOG_INFO("Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff_hz_, sample_rate);
}

std::vector<float> HighPassFilter::process(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    process_in_place(out);
    return out;
}

void HighPassFilter::process_in_place(std::span<float> samples) {
    // Locals: the samples are floats too, so the members would otherwise be reloaded after every store.
    float prev_input = prev_input_, prev_output = prev_output_;
    const float alpha = alpha_;
    for (float& sample : samples) {
        const float x = sample;
        // With constant input, x and prev_input cancel and the output shrinks by alpha per sample
        // towards zero.
        prev_output = alpha * ((prev_output + x) - prev_input);
        prev_input = x;
        sample = prev_output;
    }
    prev_input_ = prev_input;
    prev_output_ = prev_output;
}

}  // namespace tavelo::audio
