#pragma once

// The sound the pipeline benchmarks feed in, the same in each so that their figures compare.

#include <cmath>
#include <cstddef>
#include <vector>

namespace tavelo::bench {

// `n` samples from sample `at` on at `rate`: speech-like bursts on the microphone, a quiet tone on system
// audio.
inline std::vector<float> interview_block(std::size_t at, std::size_t n, bool mic, std::size_t rate) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(at + i) / rate;
        out[i] = mic ? float((std::fmod(t, 7.0) < 3.0 ? 0.2 : 0.0) * std::sin(t * 2 * M_PI * 180) *
                             (0.5 + 0.5 * std::sin(t * 2 * M_PI * 4)))
                     : float(0.01 * std::sin(t * 2 * M_PI * 220));
    }
    return out;
}

}  // namespace tavelo::bench
