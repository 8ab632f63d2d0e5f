#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavelo::speech_pipeline::vad {

// The segmenter's own rate conversion: a five-tap moving mean (anti-aliasing) and
// linear interpolation at input_rate / 16000 steps. Each call stands alone: the
// edges use only this call's samples and a remainder left by truncation is dropped.
// `input_rate` must be greater than 0; 16000 returns the input unchanged.
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t input_rate);

}  // namespace tavelo::speech_pipeline::vad
