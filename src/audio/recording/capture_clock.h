#pragma once

// Where one stream's blocks sit in time. A stream's samples follow each other without a gap for as long
// as their capture times agree with it; when the blocks' capture times leave the line (the source was
// suspended, the server dropped what it could not hand over while the program stood still, the device
// clock drifted), the line is moved to them, so a gap of any cause becomes that much silence and a lane
// that ran ahead loses the overlap. A late block is a scheduling hiccup, not a gap: the clock holds the
// blocks after a departure until they come back to the line (nothing lost) or agree on a new one. What a
// server kept while the program stood still arrives faster than it lasts and stays joined to what came
// before; the lost part falls behind it, where the server dropped it. Where the line went after a move
// (the earliest of blocks that agreed within a tolerance, or never agreed while the server's timing was
// still on its way to rest) is checked once on the first blocks after it that agree closely.

#include "audio/frames_duration.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavelo::audio {

class CaptureClock {
public:
    using Clock = std::chrono::steady_clock;

    struct PlacedBlock {
        std::vector<float> samples;   // interleaved, as they came
        Clock::time_point placed_at;  // of the block's first frame
        // How far the line moved right before this block (positive: silence, negative: overlap).
        Clock::duration moved{0};
    };

    // Capture times within this of the line are on it.
    static constexpr std::chrono::milliseconds kTolerance{40};
    // Holding this much arrival time settles a departure that never agrees on a line.
    // Below the mix's wait for a lane that brings nothing, so held audio is never too late for its place.
    static constexpr std::chrono::milliseconds kMaxHold{600};

    CaptureClock(std::uint32_t rate_hz, std::uint16_t channels);

    // One block, with the estimate of when its first frame was captured (none: right after the block
    // before) and the instant it arrived; returns the blocks placed now, in order.
    std::vector<PlacedBlock> add(std::span<const float> samples, std::optional<Clock::time_point> captured_at,
                                 Clock::time_point arrived_at);
    // What is held, on the line it had: at the stream's end.
    std::vector<PlacedBlock> drain();

private:
    struct Held {
        std::vector<float> samples;
        Clock::duration offset;  // captured_at minus where the line puts the block
    };
    // Whether the held audio came faster than it lasts: what the server kept while the program stood still.
    bool came_in_a_burst() const;
    // Which held block the line moves before, when it moves by `moved`.
    std::size_t first_after_the_gap(Clock::duration moved) const;
    Clock::duration length_of(std::size_t samples) const;
    std::vector<PlacedBlock> settle(Clock::duration moved, std::size_t first_on_new_line);

    // Blocks on the line after a move that agree closely with each other on their offset from it.
    struct Run {
        Clock::duration first, lowest, covered;
    };
    // Until such a run is long enough after a move: then how far the line goes to it, if at all.
    std::optional<Clock::duration> checked_on_a_run(Clock::duration offset, Clock::duration length);

    std::uint32_t rate_hz_;
    std::uint16_t channels_;
    std::optional<Clock::time_point> next_;  // where the line puts the next frame
    std::vector<Held> held_;
    Clock::time_point holding_since_{};  // when the first held block came
    bool provisional_ = false;           // the line moved and no run has checked it yet
    std::optional<Run> run_;
};

}  // namespace tavelo::audio
