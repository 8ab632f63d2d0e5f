#pragma once

// Where a stream's blocks were captured when the server's timing of it cannot be trusted (it was read far
// behind and may have dropped what it had no room for): from when they came. A block comes at the
// earliest its capture plus the stream's usual latency, and a busy machine only ever makes it later, so
// the line through the earliest of them, `start + frames/rate`, is the stream's true line. What the server
// kept while the program stood still comes faster than it lasts and lowers the line; the first block
// after such a burst begins the line afresh, as the kept audio is joined to what came before, not to what
// follows. A block well after the line for a while means the stream lost audio, and the line goes there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavelo::audio {

class ArrivalLine {
public:
    using Clock = std::chrono::steady_clock;

    // Blocks within this after the line are on it: the capture clock's own tolerance.
    static constexpr std::chrono::milliseconds kTolerance{40};
    // This much audio in a row well after the line moves the line, and a line lowered by this much came
    // in a burst: more than a busy machine holds a reader back.
    static constexpr std::chrono::milliseconds kMovesAfter{250};

    explicit ArrivalLine(std::uint32_t rate_hz);

    // When the first frame of a block of `frames` was captured, from when the block came and the stream's
    // latency before its timing went wrong.
    Clock::time_point place(std::size_t frames, Clock::time_point arrived_at, Clock::duration usual_latency);

private:
    Clock::duration length_of(std::uint64_t frames) const;

    std::uint32_t rate_hz_;
    std::uint64_t frames_ = 0;                // since the line began
    std::optional<Clock::time_point> start_;  // where the line puts frame 0
    bool in_burst_ = false;                   // the blocks before lowered the line by kMovesAfter or more
    Clock::time_point burst_from_{};          // the line before the burst began
    Clock::duration after_for_{0};            // audio in a row well after the line
    std::optional<Clock::time_point> after_start_;  // the earliest start among them
};

}  // namespace tavelo::audio
