#pragma once

#include <chrono>
#include <cstdint>

namespace tavelo::audio {

// How long `frames` last at `rate_hz` (a rate of 0 counts as 1 Hz).
inline std::chrono::nanoseconds frames_duration(std::uint64_t frames, std::uint32_t rate_hz) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 /
                                    static_cast<std::int64_t>(rate_hz ? rate_hz : 1));
}

}  // namespace tavelo::audio
