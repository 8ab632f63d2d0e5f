/*
 * Brings a stream towards a target loudness with a gain that follows a running measurement, then
 * caps its peaks. normalize_in_place() gathers the raw samples into fixed blocks that may span
 * several calls; measure_block() feeds each full block to the meter and renews the gain. The
 * scaled samples then pass through the limiter, which delays them by the samples it holds. The
 * partial block, the gain and the held samples carry over between calls, so one object must see
 * one stream in order.
 */
#include "audio/recording/loudness_normalizer.h"

#include "core/logging/log.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio_processing";
}  // namespace

// At 48000 Hz this holds 479 zeros, so the first 479 samples out are silence. A rate below 200 Hz
// holds nothing and adds no delay.
TruePeakLimiter::TruePeakLimiter(std::uint32_t sample_rate)
    : held_(std::max<std::size_t>(sample_rate / 100, 1) - 1, 0.0f) {}

void TruePeakLimiter::process(std::span<float> samples, float ceiling) {
    const std::size_t held = held_.size();
    // A block may be shorter than the delay: with 479 held and 100 new samples, the oldest 100 go
    // out and the other 379 stay held ahead of the new ones.
    scratch_.resize(held + samples.size());
    std::copy(held_.begin(), held_.end(), scratch_.begin());
    float* limited = scratch_.data() + held;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        const float magnitude = std::fabs(x);
        limited[i] = magnitude <= ceiling ? x : x * (ceiling / magnitude);
    }
    std::copy_n(scratch_.begin(), samples.size(), samples.begin());
    std::copy(scratch_.end() - static_cast<std::ptrdiff_t>(held), scratch_.end(), held_.begin());
}

std::vector<float> TruePeakLimiter::take_held() {
    std::vector<float> held(held_.size(), 0.0f);
    held.swap(held_);
    return held;
}

// Defined here so that the header needs no libebur128 include, which is also why the deleter's
// body sits in this file.
struct LoudnessNormalizer::Meter {
    ebur128_state* state;
};

void LoudnessNormalizer::MeterDeleter::operator()(Meter* meter) const {
    if (meter && meter->state) ebur128_destroy(&meter->state);
    delete meter;
}

Result<LoudnessNormalizer> LoudnessNormalizer::create(std::uint32_t channels, std::uint32_t sample_rate) {
    // Histogram mode keeps each loudness reading at a fixed cost however long the recording runs.
    ebur128_state* raw = channels == 0 || sample_rate == 0
                             ? nullptr
                             : ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    if (!raw)
        return make_error(
            fmt::format("Failed to create EBU R128 normalizer: cannot measure {} channel(s) at {} Hz",
                        channels, sample_rate));
    return LoudnessNormalizer(std::unique_ptr<Meter, MeterDeleter>(new Meter{raw}), channels, sample_rate);
}

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<Meter, MeterDeleter> meter, std::uint32_t channels,
                                       std::uint32_t sample_rate)
    : meter_(std::move(meter)), channels_(channels), limiter_(sample_rate) {
    // The block is never filled past this size and clear() keeps the capacity, so gathering
    // samples does not reallocate.
    pending_block_.reserve(kLoudnessBlockSamples);
}

void LoudnessNormalizer::measure_block() {
    const int added =
        ebur128_add_frames_float(meter_->state, pending_block_.data(), pending_block_.size() / channels_);
    if (added == EBUR128_SUCCESS) {
        double loudness = 0.0;
        // Silence reads as minus infinity; such a reading leaves the last gain in force.
        if (ebur128_loudness_global(meter_->state, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness) &&
            loudness < 0.0) {
            // A reading of -33 LUFS asks for 10 dB, a gain of about 3.16.
            const float g = static_cast<float>(static_cast<double>(kTargetLoudnessLufs) - loudness);
            gain_ = std::pow(10.0f, g / 20.0f);
        }
    } else {
        LOG_WARN("Failed to add frames to EBU R128: {}", added);
    }
    pending_block_.clear();
}

std::vector<float> LoudnessNormalizer::normalize_loudness(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    normalize_in_place(out);
    return out;
}

void LoudnessNormalizer::normalize_in_place(std::span<float> samples) {
    // The meter reads every kLoudnessBlockSamples; the sample that completes a block already gets the
    // gain from that reading.
    std::size_t i = 0;
    while (i < samples.size()) {
        const std::size_t take = std::min(samples.size() - i, kLoudnessBlockSamples - pending_block_.size());
        const auto run = samples.subspan(i, take);
        // Copied before the gain is applied: the meter must hear the input itself, or the gain
        // would feed back into its own measurement.
        pending_block_.insert(pending_block_.end(), run.begin(), run.end());
        if (pending_block_.size() == kLoudnessBlockSamples) {
            apply_gain(run.first(take - 1));
            measure_block();
            apply_gain(run.last(1));
        } else {
            apply_gain(run);
        }
        i += take;
    }
    limiter_.process(samples, ceiling_);
}

void LoudnessNormalizer::apply_gain(std::span<float> samples) {
    const float gain = gain_;
    for (float& x : samples) x *= gain;
}

}  // namespace tavelo::audio
