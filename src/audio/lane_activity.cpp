#include "audio/lane_activity.h"

#include <cmath>

namespace tavelo::audio {
namespace {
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
    seen.last_block.store(ticks, std::memory_order_relaxed);
    for (float sample : samples) {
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

}  // namespace tavelo::audio
