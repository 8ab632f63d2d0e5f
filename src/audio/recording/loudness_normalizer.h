#pragma once

// Loudness normalisation towards -23 LUFS (EBU R128 integrated loudness, read every 512 samples)
// followed by a sample-peak limiter at -1 dBFS with a 10 ms look-ahead.

#include "util/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavelo::audio {

inline constexpr float kTargetLoudnessLufs = -23.0f;
inline constexpr float kLimiterCeiling = 0.8912509f;  // 10^(-1/20)
inline constexpr std::size_t kLoudnessBlockSamples = 512;

class TruePeakLimiter {
public:
    explicit TruePeakLimiter(std::uint32_t sample_rate);
    // In place: each sample held under `ceiling`, the block delayed by lookahead − 1 samples.
    void process(std::span<float> samples, float ceiling);
    std::size_t lookahead() const { return held_.size() + 1; }
    // The held samples, as the next block would begin with them; zeros are held in their place.
    std::vector<float> take_held();

private:
    std::vector<float> held_;     // the last lookahead − 1 limited samples, oldest first
    std::vector<float> scratch_;  // held_ then the block, reused from call to call
};

class LoudnessNormalizer {
public:
    static util::Result<LoudnessNormalizer> create(std::uint32_t channels, std::uint32_t sample_rate);
    LoudnessNormalizer(LoudnessNormalizer&&) noexcept = default;
    LoudnessNormalizer& operator=(LoudnessNormalizer&&) noexcept = default;

    std::vector<float> normalize_loudness(std::span<const float> samples);
    void normalize_in_place(std::span<float> samples);
    float gain() const { return gain_; }
    // How many samples late the limiter's look-ahead puts each sample.
    std::size_t delay() const { return limiter_.lookahead() - 1; }
    // The delay's samples now, for a stream whose next sample does not follow the last one.
    std::vector<float> take_delayed() { return limiter_.take_held(); }

private:
    struct Meter;  // the EBU R128 meter's state
    struct MeterDeleter {
        void operator()(Meter* meter) const;
    };
    LoudnessNormalizer(std::unique_ptr<Meter, MeterDeleter> meter, std::uint32_t channels,
                       std::uint32_t sample_rate);
    void measure_block();
    void apply_gain(std::span<float> samples);

    std::unique_ptr<Meter, MeterDeleter> meter_;
    std::uint32_t channels_;
    TruePeakLimiter limiter_;
    std::vector<float> pending_block_;
    float gain_ = 1.0f;
    float ceiling_ = kLimiterCeiling;
};

}  // namespace tavelo::audio
