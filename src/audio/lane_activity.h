#pragma once

// When each lane of a recording last delivered a block, and last a block with sound in it: what tells a
// lane gone quiet (lane_quiet.h) from one that carries sound. Fed by every block on its way to the pipeline.
// It also keeps where each lane's audio lies on the recording's timeline, so a stretch the lane holds no
// captured audio for (its device gone, the server gone, the program stalled, audio the server dropped) is
// known with its true bounds once the lane's audio goes on after it; and whether the lane lost its device
// and when its capture opened itself again on another one.

#include "audio/audio_chunk.h"

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavelo::audio {

// Below this peak a block holds nothing but digital silence (a muted source, a volume of 0, an output that
// plays nothing): under the last bit of 16-bit sound, and above rounding noise of the conditioning.
inline constexpr float kDigitalSilencePeak = 1.0f / 65536.0f;
// A lane's next audio this much later than its last one ended leaves a hole: above the capture clock's
// tolerance and any scheduling jitter, below a syllable.
inline constexpr double kHoleAtLeastSeconds = 0.1;

// A stretch of the recording's timeline a lane holds no captured audio for.
struct LaneHole {
    recording_state::DeviceType lane = recording_state::DeviceType::Microphone;
    double start_seconds = 0;
    double end_seconds = 0;
    bool device_lost = false;  // the lane's capture lost its device in between
};

// A lane's capture that opened itself again after it lost its device, and the device it records now.
struct LaneReopened {
    recording_state::DeviceType lane = recording_state::DeviceType::System;
    std::string device_name;
};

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

    // A block's place on the timeline, in seconds of the recording. A lane's start is not a hole: before its
    // first block the capture had not begun.
    void note_placed(recording_state::DeviceType lane, double start_seconds, double end_seconds);
    // The lane's capture lost its device; a stream opened for the lane ends that.
    void note_lost(recording_state::DeviceType lane);
    void note_opened(recording_state::DeviceType lane);
    // The lane's capture opened itself again after a loss, on `device_name`.
    void note_reopened(recording_state::DeviceType lane, std::string device_name);
    // Lost and not opened again since.
    bool lost(recording_state::DeviceType lane) const;

    // What came since the last call, oldest first.
    std::vector<LaneHole> take_holes();
    std::vector<LaneReopened> take_reopened();

private:
    struct Lane {
        std::atomic<Clock::rep> last_block{kNever};
        std::atomic<Clock::rep> last_sound{kNever};
    };
    struct Placement {
        std::optional<double> end_seconds;  // after the lane's last block
        bool lost = false;
        bool lost_since_placed = false;
    };
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();

    std::array<Lane, 2> lanes_;  // by recording_state::DeviceType
    mutable std::mutex mutex_;
    std::array<Placement, 2> placements_;  // by recording_state::DeviceType, under mutex_
    std::vector<LaneHole> holes_;          // under mutex_
    std::vector<LaneReopened> reopened_;   // under mutex_
};

}  // namespace tavelo::audio
