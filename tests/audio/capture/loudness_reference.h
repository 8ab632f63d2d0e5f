#pragma once

#include <cstdint>
#include <vector>

namespace tavelo::audio {

// Integrated loudness (LUFS) of mono samples, measured independently of the code under test.
double integrated_loudness(const std::vector<float>& samples, std::uint32_t rate);

}  // namespace tavelo::audio
