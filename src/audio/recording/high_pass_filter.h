#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavelo::audio {

// One-pole high-pass filter; its memory carries over from block to block.
class HighPassFilter {
public:
    HighPassFilter(float cutoff_hz, std::uint32_t sample_rate);
    std::vector<float> process(std::span<const float> samples);
    void process_in_place(std::span<float> samples);
    float alpha() const { return alpha_; }

private:
    float cutoff_hz_;
    float sample_rate_;
    float alpha_;
    float prev_input_ = 0.0f;
    float prev_output_ = 0.0f;
};

}  // namespace tavelo::audio
