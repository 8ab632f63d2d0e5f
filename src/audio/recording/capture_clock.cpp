#include "audio/recording/capture_clock.h"

#include <algorithm>
#include <iterator>

namespace tavelo::audio {
namespace {
// A departure settles once this much audio in a row agrees on the new line; a burst of held-back audio
// never does, as each of its blocks comes a block's length earlier than the line says, and a reader that
// fell behind on a busy machine catches up before that.
constexpr std::chrono::milliseconds kSettleAudio{250};
// How much sooner than its predecessor lasts a block must come to count as held back, above jitter.
constexpr std::chrono::milliseconds kSoonerBy{2};
// Pieces of one block, each timed on from the block's moment, agree with each other this closely.
constexpr std::chrono::microseconds kSameBlock{500};
// After the line moved, blocks this close to each other are a run at rest, far above the jitter of a
// steady stream's timing; a run this close to the line is on it.
constexpr std::chrono::milliseconds kRunAgrees{5};
constexpr std::chrono::milliseconds kOnTheLine{1};

std::chrono::nanoseconds abs_of(std::chrono::nanoseconds d) { return d < d.zero() ? -d : d; }
}  // namespace

CaptureClock::CaptureClock(std::uint32_t rate_hz, std::uint16_t channels)
    : rate_hz_(rate_hz ? rate_hz : 1), channels_(channels ? channels : 1) {}

CaptureClock::Clock::duration CaptureClock::length_of(std::size_t samples) const {
    return std::chrono::duration_cast<Clock::duration>(frames_duration(samples / channels_, rate_hz_));
}

std::vector<CaptureClock::PlacedBlock> CaptureClock::add(std::span<const float> samples,
                                                         std::optional<Clock::time_point> captured_at,
                                                         Clock::time_point arrived_at) {
    std::vector<PlacedBlock> placed;
    if (samples.empty()) return placed;
    std::vector<float> block(samples.begin(), samples.end());
    if (!next_) {
        const auto first = captured_at.value_or(arrived_at - length_of(block.size()));
        next_ = first + length_of(block.size());
        placed.push_back({std::move(block), first, {}});
        return placed;
    }
    Clock::time_point expected = *next_;
    for (const auto& held : held_) expected += length_of(held.samples.size());
    const Clock::duration offset = captured_at.value_or(expected) - expected;
    if (abs_of(offset) <= kTolerance) {
        // On the line (again): whatever was held came late, and nothing was lost.
        const bool held_before = !held_.empty();
        placed = settle(Clock::duration{0}, 0);
        const auto length = length_of(block.size());
        const Clock::duration moved =
            held_before ? Clock::duration{0} : checked_on_a_run(offset, length).value_or(Clock::duration{0});
        *next_ += moved;
        placed.push_back({std::move(block), *next_, moved});
        *next_ += length;
        return placed;
    }
    if (held_.empty()) holding_since_ = arrived_at;
    held_.push_back({std::move(block), offset});

    // The newest blocks covering kSettleAudio must agree with each other; the earliest of them is the
    // nearest to when they were captured, as a block can come late but never before it was captured.
    const Clock::duration newest = held_.back().offset;
    Clock::duration lowest = newest;
    Clock::duration covered{0};
    bool agree = true;
    std::size_t counted = 0;
    for (auto it = held_.rbegin(); it != held_.rend() && covered < kSettleAudio; ++it, ++counted) {
        if (abs_of(it->offset - newest) > kTolerance / 2) agree = false;
        lowest = std::min(lowest, it->offset);
        covered += length_of(it->samples.size());
    }
    const bool settled = agree && covered >= kSettleAudio && counted >= 2;
    if (!settled && arrived_at - holding_since_ < kMaxHold) return placed;
    // The earliest of blocks that agree within a tolerance, or of blocks that never agreed, is where the
    // line goes; the first close run after it says whether that is where it lies.
    provisional_ = true;
    run_.reset();
    // Held too long without agreeing: the newest blocks still never came back to the line, so the line
    // goes to the earliest of them.
    auto settled_blocks = settle(lowest, first_after_the_gap(lowest));
    placed.insert(placed.end(), std::make_move_iterator(settled_blocks.begin()),
                  std::make_move_iterator(settled_blocks.end()));
    return placed;
}

std::optional<CaptureClock::Clock::duration> CaptureClock::checked_on_a_run(Clock::duration offset,
                                                                            Clock::duration length) {
    if (!provisional_) return std::nullopt;
    if (!run_ || abs_of(offset - run_->first) > kRunAgrees) run_ = Run{offset, offset, Clock::duration{0}};
    run_->lowest = std::min(run_->lowest, offset);
    run_->covered += length;
    if (run_->covered < kSettleAudio) return std::nullopt;
    // The earliest of the run is the nearest to when it was captured, as when a departure settles.
    const Clock::duration lowest = run_->lowest;
    provisional_ = false;
    run_.reset();
    if (abs_of(lowest) <= kOnTheLine) return std::nullopt;
    return lowest;
}

std::size_t CaptureClock::first_after_the_gap(Clock::duration moved) const {
    // Audio that came faster than it lasts right after the gap was kept by the server while the program
    // stood still, and the server went on taking audio once the program read again: what of it lies at or
    // after that moment on the new line came after the gap. With no such burst the first held block
    // begins the new line.
    if (!came_in_a_burst()) return 0;
    const Clock::time_point resumed = holding_since_;  // when the first held block came
    Clock::time_point at = *next_ + moved;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const auto length = length_of(held_[i].samples.size());
        if (at + length / 2 >= resumed) return i;
        at += length;
    }
    return held_.size() - 1;
}

bool CaptureClock::came_in_a_burst() const {
    // A reader may hand a block on in pieces timed one after the other: the next block is the first held
    // piece that is not on the line of the one before. A burst is blocks each coming sooner than what was
    // held before it lasts, however slowly their pieces were handed on; a single step down is a timing that
    // moved once (the server's next reply put the line a little earlier), and what is held after it is at
    // rest.
    std::size_t steps = 0;
    for (std::size_t i = 1, on = 0; i < held_.size() && steps < 2; ++i) {
        if (abs_of(held_[i].offset - held_[on].offset) <= kSameBlock) continue;
        if (held_[i].offset >= held_[on].offset - kSoonerBy) return false;
        ++steps;
        on = i;
    }
    return steps == 2;
}

std::vector<CaptureClock::PlacedBlock> CaptureClock::settle(Clock::duration moved, std::size_t first) {
    std::vector<PlacedBlock> placed;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const Clock::duration here = i == first ? moved : Clock::duration{0};
        *next_ += here;
        const auto length = length_of(held_[i].samples.size());
        placed.push_back({std::move(held_[i].samples), *next_, here});
        *next_ += length;
    }
    held_.clear();
    return placed;
}

std::vector<CaptureClock::PlacedBlock> CaptureClock::drain() {
    if (held_.empty()) return {};
    return settle(Clock::duration{0}, 0);
}

}  // namespace tavelo::audio
