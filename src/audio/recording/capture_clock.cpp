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
    if (!next_) {
        const auto first = captured_at.value_or(arrived_at - length_of(samples.size()));
        placed.push_back({std::vector<float>(samples.begin(), samples.end()), first, {}});
        next_ = first + length_of(samples.size());
        return placed;
    }
    Clock::time_point expected = *next_;
    for (const auto& held : held_) expected += length_of(held.samples.size());
    const Clock::duration offset = captured_at.value_or(expected) - expected;
    // A block that came sooner after the one before than that one lasts is audio held back on its way:
    // what is held is joined on, and the departure is looked for again from this block.
    if (!held_.empty() && offset < held_.back().offset - kSoonerBy) placed = settle(Clock::duration{0}, 0);
    if (held_.empty()) {
        if (abs_of(offset) <= kTolerance) {
            placed.push_back({std::vector<float>(samples.begin(), samples.end()), *next_, {}});
            *next_ += length_of(samples.size());
            return placed;
        }
        holding_since_ = arrived_at;
    }
    held_.push_back({std::vector<float>(samples.begin(), samples.end()), offset});

    // The newest blocks covering kSettleAudio must agree with each other.
    const Clock::duration newest = held_.back().offset;
    Clock::duration covered{0};
    bool agree = true;
    std::size_t counted = 0;
    for (auto it = held_.rbegin(); it != held_.rend() && covered < kSettleAudio; ++it, ++counted) {
        if (abs_of(it->offset - newest) > kTolerance / 2) agree = false;
        covered += length_of(it->samples.size());
    }
    const bool settled = agree && covered >= kSettleAudio && counted >= 2;
    if (!settled && arrived_at - holding_since_ < kMaxHold) return placed;
    // Blocks that never agreed on a line came late by varying amounts: a busy reader, not a gap.
    if (!settled) {
        auto joined = settle(Clock::duration{0}, 0);
        placed.insert(placed.end(), std::make_move_iterator(joined.begin()),
                      std::make_move_iterator(joined.end()));
        return placed;
    }
    // The line moves right before the first block on the new one (within a quarter of the tolerance):
    // what came before it is joined on.
    std::size_t first = 0;
    while (first + 1 < held_.size() && held_[first].offset > newest + kTolerance / 4) ++first;
    auto settled_blocks = settle(abs_of(newest) <= kTolerance ? Clock::duration{0} : newest, first);
    placed.insert(placed.end(), std::make_move_iterator(settled_blocks.begin()),
                  std::make_move_iterator(settled_blocks.end()));
    return placed;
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
