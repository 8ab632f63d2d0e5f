#pragma once

// When each lane of a recording last delivered a block, and last a block with sound in it: what tells a
// lane gone quiet (lane_quiet.h) from one that carries sound. Fed by every block on its way to the pipeline.

#include "audio/audio_chunk.h"

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <span>

namespace tavelo::audio {

// Below this peak a block holds nothing but digital silence (a muted source, a volume of 0, an output that
// plays nothing): under the last bit of 16-bit sound, and above rounding noise of the conditioning.
inline constexpr float kDigitalSilencePeak = 1.0f / 65536.0f;

class LaneActivity {
public:
    using Clock = std::chrono::steady_clock;

    struct Seen {
        std::optional<Clock::time_point> last_block;
        std::optional<Clock::time_point> last_sound;
    };

    void note_block(recording_state::DeviceType lane, std::span<const float> samples,
                    Clock::time_point now = Clock::now());
    Seen seen(recording_state::DeviceType lane) const;

private:
    struct Lane {
        std::atomic<Clock::rep> last_block{kNever};
        std::atomic<Clock::rep> last_sound{kNever};
    };
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();

    std::array<Lane, 2> lanes_;  // by recording_state::DeviceType
};

}  // namespace tavelo::audio
