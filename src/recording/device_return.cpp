#include "recording/device_return.h"

namespace tavelo::recording {

namespace {
std::size_t index_of(audio::DeviceMonitorType type) { return static_cast<std::size_t>(type); }
}  // namespace

bool DeviceReturnWatch::due(audio::DeviceMonitorType type, Lane lane, bool present) {
    bool& waiting = waiting_[index_of(type)];
    bool& refused = refused_[index_of(type)];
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

}  // namespace tavelo::recording
