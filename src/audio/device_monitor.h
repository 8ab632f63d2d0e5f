#pragma once

#include "audio/audio_platform.h"
#include "audio/devices/configuration.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class Runtime;
}  // namespace tavelo::core

namespace tavelo::audio {

// Which of a recording's devices a monitored entry is.
enum class DeviceMonitorType : std::uint8_t { Microphone, SystemAudio };
std::string_view device_monitor_type_name(DeviceMonitorType type);  // "Microphone", "SystemAudio"

struct DeviceEvent {
    enum class Kind : std::uint8_t { DeviceDisconnected, DeviceReconnected, DeviceListChanged };
    Kind kind = Kind::DeviceListChanged;
    std::string device_name;  // empty for DeviceListChanged
    DeviceMonitorType device_type = DeviceMonitorType::Microphone;

    bool operator==(const DeviceEvent&) const = default;
};
// Struct-style debug text: DeviceDisconnected { device_name: "x", device_type: Microphone }.
std::string debug_text(const DeviceEvent& event);

// What one successful check saw of a watched device.
struct DevicePresence {
    std::string device_name;
    DeviceMonitorType device_type = DeviceMonitorType::Microphone;
    bool present = false;

    bool operator==(const DevicePresence&) const = default;
};

struct MonitoredDevice {
    std::string name;
    std::uint32_t missing_count = 0;
    DeviceMonitorType device_type = DeviceMonitorType::Microphone;
    bool is_bluetooth = false;

    static MonitoredDevice create(std::string name, DeviceMonitorType device_type);
    std::uint32_t threshold() const { return is_bluetooth ? 3 : 2; }
};

// Unbounded channel of events; one sender (the monitor task), one receiver (the recording manager).
class DeviceEventChannel {
public:
    void send(DeviceEvent event);  // never waits; dropped when the receiver is gone
    void close_sender();
    void close_receiver();
    // The next event without waiting; empty when none is queued. `closed` tells a finished monitor.
    std::optional<DeviceEvent> try_recv(bool* closed = nullptr);

private:
    std::mutex mutex_;
    std::deque<DeviceEvent> events_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// The receiving end; dropping it discards later events.
class DeviceEventReceiver {
public:
    explicit DeviceEventReceiver(std::shared_ptr<DeviceEventChannel> channel)
        : channel_(std::move(channel)) {}
    ~DeviceEventReceiver() {
        if (channel_) channel_->close_receiver();
    }
    DeviceEventReceiver(DeviceEventReceiver&&) = default;
    DeviceEventReceiver& operator=(DeviceEventReceiver&&) = default;
    std::optional<DeviceEvent> try_recv(bool* closed = nullptr) { return channel_->try_recv(closed); }

private:
    std::shared_ptr<DeviceEventChannel> channel_;
};

// One check of the monitor: what a listing means for the watched devices. Kept apart from the task so the
// counting rules can be exercised check by check.
class DeviceMonitorCycle {
public:
    explicit DeviceMonitorCycle(std::vector<MonitoredDevice> devices) : devices_(std::move(devices)) {}

    // Applies one listing (a failed one changes nothing) and returns the events it gives.
    std::vector<DeviceEvent> apply(const util::Result<std::vector<AudioDevice>>& listing);
    // The wait before the next check: 2 s after a miss of any device, else 5 s; 2 s before the first.
    std::chrono::milliseconds interval() const { return interval_.value_or(short_interval); }
    const std::vector<MonitoredDevice>& devices() const { return devices_; }
    // What the last successful check saw, in monitored order; empty before the first.
    const std::vector<DevicePresence>& presence() const { return presence_; }

    std::chrono::milliseconds short_interval{2000};
    std::chrono::milliseconds long_interval{5000};

private:
    std::vector<MonitoredDevice> devices_;
    std::vector<DevicePresence> presence_;
    std::size_t previous_length_ = 0;
    std::optional<std::chrono::milliseconds> interval_;  // short_interval until the first check
};

// A one-permit notification: a signal given while nobody waits is kept for the next wait. A nudge ends
// the current (or next) wait early without being a signal; a nudge with a time asks for checks at least
// every `every` until then as well.
class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    void notify_one();
    void nudge();
    void nudge_often(std::chrono::milliseconds every, Clock::time_point until);
    // True when signalled within `timeout` (the permit is consumed); false at the time-out or a nudge. While
    // checks are asked for often, no wait is longer than they are apart.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool permit_ = false;
    bool nudged_ = false;
    std::chrono::milliseconds often_every_{0};
    Clock::time_point often_until_{};
};

// Watches a recording's microphone and system device in the device list while the recording runs, and
// reports absences and returns. It checks at its intervals and at once when the platform tells of a
// change to its devices, so a device that comes back is seen as soon as it is there. A stream that lost
// its device asks for checks too (`check_soon`): at once, and then often for a while, since a server may
// tell of a device's return before it ends the stream on the old one (PipeWire's, at a headset's profile
// flip), and may list a device a moment before it can be opened. It never touches a stream. Dropping it
// stops its task.
class AudioDeviceMonitor {
public:
    struct Timing {
        std::chrono::milliseconds short_interval{2000};
        std::chrono::milliseconds long_interval{5000};
        // After a stream lost its device: checks this far apart, for this long.
        std::chrono::milliseconds soon_interval{250};
        std::chrono::milliseconds soon_for{3000};
    };

    // The monitor and the receiving end of its events; no task runs yet.
    static std::pair<std::unique_ptr<AudioDeviceMonitor>, DeviceEventReceiver> create(
        std::shared_ptr<AudioPlatform> platform, core::Runtime& runtime, Timing timing);
    static std::pair<std::unique_ptr<AudioDeviceMonitor>, DeviceEventReceiver> create(
        std::shared_ptr<AudioPlatform> platform, core::Runtime& runtime);
    ~AudioDeviceMonitor();

    // Called on the monitor's task after each successful check, after its events are sent; a device that
    // went and came back between two checks is seen here only through its stream, not as an event.
    using CheckListener = std::function<void(const std::vector<DevicePresence>&)>;

    util::Result<void> start_monitoring(SharedAudioDevice microphone, SharedAudioDevice system,
                                        CheckListener on_check = {});
    // A stream of the recording lost its device: checks at once and then every `soon_interval` for
    // `soon_for`. Returns at once; any thread, also the platform's own, also before the start (the first
    // check then comes at once) and after the monitor is gone (it does nothing then).
    using CheckSoon = std::function<void()>;
    CheckSoon check_soon() const;

private:
    AudioDeviceMonitor(std::shared_ptr<AudioPlatform> platform, core::Runtime& runtime, Timing timing,
                       std::shared_ptr<DeviceEventChannel> channel);

    std::shared_ptr<AudioPlatform> platform_;
    core::Runtime& runtime_;
    Timing timing_;
    std::shared_ptr<DeviceEventChannel> event_tx_;
    std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
    std::unique_ptr<Subscription> device_changes_;  // nudges the task
    bool monitor_task_ = false;                     // set once the task was spawned
};

}  // namespace tavelo::audio
