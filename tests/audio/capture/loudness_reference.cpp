// An independent loudness reading for the tests: libebur128 in its default (exact) mode.

#include "loudness_reference.h"

#include <ebur128.h>

#include <cstdint>
#include <vector>

namespace tavelo::audio {
namespace {

double measure(const std::vector<float>& samples, std::uint32_t rate) {
    ebur128_state* state = ebur128_init(1, rate, EBUR128_MODE_I);
    if (!state) return 0.0;
    ebur128_add_frames_float(state, samples.data(), samples.size());
    double loudness = 0.0;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}

}  // namespace

double integrated_loudness(const std::vector<float>& samples, std::uint32_t rate) {
    return measure(samples, rate);
}

}  // namespace tavelo::audio
