#pragma once

// When a recording's device that went away is listed again, its lane is reopened once. A lane counts as
// waiting for its device when its stream ended because the device went away, when a check does not
// list the device while the lane has no stream (a reopen that failed), or while it records another device
// in its place (an output chosen by name, gone meanwhile); the first check that lists the device again
// then reopens it. A reopen that fails while the lane lost its device only a moment ago is tried again at
// the next check (a server may list a device a moment before it can be opened); after that a failure is
// told and not repeated until the device goes and comes back again.

#include "audio/device_monitor.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tavelo::recording {

class DeviceReturnWatch {
public:
    using Clock = std::chrono::steady_clock;
    // What the lane's capture is doing at a check.
    enum class Lane : std::uint8_t { Live, DeviceGone, NoStream, Elsewhere };

    // A reopen that fails is tried again for `retry_for` after the first check that found the lane's
    // stream ended.
    explicit DeviceReturnWatch(std::chrono::milliseconds retry_for = std::chrono::seconds(3))
        : retry_for_(retry_for) {}

    // One watched device at one check; true when its lane is to be reopened now.
    bool due(audio::DeviceMonitorType type, Lane lane, bool present, Clock::time_point now = Clock::now());
    // The reopen found the device not listed after all, or could not open it yet: the next check that lists
    // it tries again.
    void retry(audio::DeviceMonitorType type);
    // A lane kept elsewhere could not be reopened on its device: not tried again while it stays listed.
    void refused(audio::DeviceMonitorType type);
    // Whether a reopen of the lane that failed is tried again rather than told: its device went away less
    // than `retry_for` ago.
    bool retrying(audio::DeviceMonitorType type, Clock::time_point now = Clock::now()) const;

private:
    std::chrono::milliseconds retry_for_;
    std::array<bool, 2> waiting_{};  // by DeviceMonitorType
    std::array<bool, 2> refused_{};
    std::array<std::optional<Clock::time_point>, 2> lost_at_{};
};

}  // namespace tavelo::recording
