#include "audio/recording/arrival_line.h"

#include "audio/frames_duration.h"

#include <algorithm>

namespace tavelo::audio {

ArrivalLine::ArrivalLine(std::uint32_t rate_hz) : rate_hz_(rate_hz ? rate_hz : 1) {}

ArrivalLine::Clock::duration ArrivalLine::length_of(std::uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(frames_duration(frames, rate_hz_));
}

ArrivalLine::Clock::time_point ArrivalLine::place(std::size_t frames, Clock::time_point arrived_at,
                                                  Clock::duration usual_latency) {
    // Where this block says the line begins: its first frame was captured the usual latency (or its own
    // length, if longer) before it came, or earlier.
    const auto length = length_of(frames);
    const auto captured = arrived_at - std::max(length, usual_latency);
    const auto start = captured - length_of(frames_);
    frames_ += frames;
    if (!start_) {
        start_ = start;
        return captured;
    }
    if (start < *start_) {
        if (!in_burst_) burst_from_ = *start_;
        *start_ = start;
        in_burst_ = burst_from_ - start >= kMovesAfter;
        after_for_ = Clock::duration{0};
        after_start_.reset();
        return captured;
    }
    if (in_burst_) {
        // The kept audio is over: what follows was taken once the program read again.
        in_burst_ = false;
        *start_ = start;
        return captured;
    }
    if (start - *start_ <= kTolerance) {
        after_for_ = Clock::duration{0};
        after_start_.reset();
        return *start_ + (captured - start);
    }
    // Well after the line: a late block (placed as it came, for the capture clock to hold) or a loss.
    after_for_ += length;
    after_start_ = std::min(after_start_.value_or(start), start);
    if (after_for_ >= kMovesAfter) {
        *start_ = *after_start_;
        after_for_ = Clock::duration{0};
        after_start_.reset();
    }
    return captured;
}

}  // namespace tavelo::audio
