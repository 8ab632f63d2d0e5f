/*
 * Decides, check by check and for each device type, whether a lane must be reopened. due() sets a
 * waiting flag and spends it once the device is listed; retry() sets it again, while refused()
 * holds off a lane kept elsewhere until a check finds the device missing.
 */
#include "recording/device_return.h"

namespace tavelo::recording {

namespace {
std::size_t index_of(audio::DeviceMonitorType type) { return static_cast<std::size_t>(type); }
}  // namespace

bool DeviceReturnWatch::due(audio::DeviceMonitorType type, Lane lane, bool present, Clock::time_point now) {
    bool& waiting = waiting_[index_of(type)];
    bool& refused = refused_[index_of(type)];
    auto& lost_at = lost_at_[index_of(type)];
    // Only the first such check sets the time, so later ones do not stretch the retry window.
    if (lane == Lane::DeviceGone && !lost_at) lost_at = now;
    if (lane == Lane::Live) lost_at.reset();
    if (!present) refused = false;
    if (lane == Lane::DeviceGone || (lane == Lane::NoStream && !present) ||
        (lane == Lane::Elsewhere && !refused))
        waiting = true;
    if (!present || !waiting) return false;
    waiting = false;
    // A capture that came back by itself (system audio follows the default output) needs nothing.
    return lane != Lane::Live;
}

void DeviceReturnWatch::retry(audio::DeviceMonitorType type) { waiting_[index_of(type)] = true; }

void DeviceReturnWatch::refused(audio::DeviceMonitorType type) { refused_[index_of(type)] = true; }

bool DeviceReturnWatch::retrying(audio::DeviceMonitorType type, Clock::time_point now) const {
    const auto& lost_at = lost_at_[index_of(type)];
    return lost_at && now - *lost_at < retry_for_;
}

}  // namespace tavelo::recording
