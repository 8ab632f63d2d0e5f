/*
 * Keeps two separate records for each lane. Block and sound times are atomics written without the
 * mutex, so noting a block does not wait for a reader. Timeline ends, loss flags and the queues of
 * holes and reopenings share the mutex. A loss marks the lane, an opening lifts the mark, and the
 * next placed block settles whether the hole before it came from that loss.
 */
#include "audio/lane_activity.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavelo::audio {
namespace {
// The enum's value is the array index, so it must stay below 2, the size of both lane arrays.
std::size_t index_of(recording_state::DeviceType lane) { return static_cast<std::size_t>(lane); }
std::optional<LaneActivity::Clock::time_point> time_of(LaneActivity::Clock::rep ticks,
                                                       LaneActivity::Clock::rep never) {
    if (ticks == never) return std::nullopt;
    return LaneActivity::Clock::time_point(LaneActivity::Clock::duration(ticks));
}
}  // namespace

void LaneActivity::note_block(recording_state::DeviceType lane, std::span<const float> samples,
                              Clock::time_point now) {
    auto& seen = lanes_[index_of(lane)];
    const auto ticks = now.time_since_epoch().count();
    // Relaxed order suffices for single timestamps, but a reader may see this one before the
    // matching sound time.
    seen.last_block.store(ticks, std::memory_order_relaxed);
    for (float sample : samples) {
        // One sample above the peak makes the whole block sound, so only a silent block is scanned
        // to its end.
        if (std::fabs(sample) > kDigitalSilencePeak) {
            seen.last_sound.store(ticks, std::memory_order_relaxed);
            return;
        }
    }
}

LaneActivity::Seen LaneActivity::seen(recording_state::DeviceType lane) const {
    const auto& seen = lanes_[index_of(lane)];
    return {time_of(seen.last_block.load(std::memory_order_relaxed), kNever),
            time_of(seen.last_sound.load(std::memory_order_relaxed), kNever)};
}

void LaneActivity::note_placed(recording_state::DeviceType lane, double start_seconds, double end_seconds) {
    std::lock_guard lock(mutex_);
    auto& placement = placements_[index_of(lane)];
    // With the last end at 4.0 s, a block starting at 4.5 s records the hole 4.0 to 4.5; one at
    // 4.05 s records none.
    if (placement.end_seconds && start_seconds - *placement.end_seconds >= kHoleAtLeastSeconds)
        holes_.push_back({lane, *placement.end_seconds, start_seconds, placement.lost_since_placed});
    // A block that ends earlier than one before it must not pull the end back, or the next block
    // would show a false hole.
    placement.end_seconds = std::max(placement.end_seconds.value_or(end_seconds), end_seconds);
    // What a lost capture still hands on (its clock's last blocks, its limiter's tail, drained when its
    // stream is closed for the reopen) was captured before the loss: the hole the loss leaves ends only at
    // a stream opened since.
    if (!placement.lost) placement.lost_since_placed = false;
}

void LaneActivity::note_lost(recording_state::DeviceType lane) {
    std::lock_guard lock(mutex_);
    auto& placement = placements_[index_of(lane)];
    placement.lost = true;
    placement.lost_since_placed = true;
}

void LaneActivity::note_opened(recording_state::DeviceType lane) {
    std::lock_guard lock(mutex_);
    // lost_since_placed stays set, so the next placed block can still blame its hole on the loss.
    placements_[index_of(lane)].lost = false;
}

void LaneActivity::note_reopened(recording_state::DeviceType lane, std::string device_name) {
    std::lock_guard lock(mutex_);
    placements_[index_of(lane)].lost = false;
    reopened_.push_back({lane, std::move(device_name)});
}

bool LaneActivity::lost(recording_state::DeviceType lane) const {
    std::lock_guard lock(mutex_);
    return placements_[index_of(lane)].lost;
}

std::vector<LaneHole> LaneActivity::take_holes() {
    std::lock_guard lock(mutex_);
    // The swap empties the queue under the lock, so each hole is handed out once.
    return std::exchange(holes_, {});
}

std::vector<LaneReopened> LaneActivity::take_reopened() {
    std::lock_guard lock(mutex_);
    return std::exchange(reopened_, {});
}

}  // namespace tavelo::audio
