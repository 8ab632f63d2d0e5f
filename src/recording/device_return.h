#pragma once

// When a recording's device that went away is listed again, its lane is reopened once. A lane counts as
// waiting for its device when its stream ended because the device went away, when a check does not
// list the device while the lane has no stream (a reopen that failed), or while it records another device
// in its place (an output chosen by name, gone meanwhile); the first check that lists the device again
// then reopens it, and a reopen that fails is not repeated until the device goes and comes back again.

#include "audio/device_monitor.h"

#include <array>
#include <cstdint>

namespace tavelo::recording {

class DeviceReturnWatch {
public:
    // What the lane's capture is doing at a check.
    enum class Lane : std::uint8_t { Live, DeviceGone, NoStream, Elsewhere };

    // One watched device at one check; true when its lane is to be reopened now.
    bool due(audio::DeviceMonitorType type, Lane lane, bool present);
    // The reopen found the device not listed after all: the next check that lists it tries again.
    void retry(audio::DeviceMonitorType type);
    // A lane kept elsewhere could not be reopened on its device: not tried again while it stays listed.
    void refused(audio::DeviceMonitorType type);

private:
    std::array<bool, 2> waiting_{};  // by DeviceMonitorType
    std::array<bool, 2> refused_{};
};

}  // namespace tavelo::recording
