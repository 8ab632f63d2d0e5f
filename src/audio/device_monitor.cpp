/*
 * Watches the recorded devices by polling the platform's device list on a background task and
 * queues events when one goes missing or comes back. AudioDeviceMonitor spawns the loop,
 * DeviceMonitorCycle compares each listing with the watched names, and DeviceEventChannel carries
 * the events to the receiver. StopSignal is what the loop sleeps on: it can end the loop, or cut a
 * wait short so that a check comes sooner. The loop holds shared ownership of the platform,
 * channel and signal, so they stay alive for it after the monitor is gone.
 */
#include "audio/device_monitor.h"

#include "audio/device_discovery.h"
#include "audio/text_match.h"
#include "core/logging/log.h"
#include "core/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

using tavelo::core::Runtime;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::device_monitor";
constexpr std::array<std::string_view, 3> kBluetoothWords = {"airpods", "bluetooth", "wireless"};

// Duration in its debug form: "5s", "2s", "500ms".
std::string debug_duration(std::chrono::milliseconds d) {
    // Whole seconds lose the millisecond form: 2000 gives "2s", but 1500 gives "1500ms".
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

void run_monitor_loop(std::shared_ptr<AudioPlatform> platform, std::shared_ptr<DeviceEventChannel> sender,
                      std::shared_ptr<StopSignal> stop, DeviceMonitorCycle cycle,
                      const AudioDeviceMonitor::CheckListener& on_check) {
    while (true) {
        // The wait comes before the check, and a stop during it ends the loop without another
        // listing. A timeout and a nudge both return false and lead to a check.
        if (stop->wait_for(cycle.interval())) {
            LOG_INFO("Device monitor received stop signal");
            break;
        }
        auto listing = list_audio_devices(*platform);
        for (auto& event : cycle.apply(listing)) sender->send(std::move(event));
        // After a failed listing the presence data is still that of an earlier check, so the
        // listener is not called.
        if (listing && on_check) on_check(cycle.presence());
    }
    // Tells the receiver that no more events will come once it has emptied the queue.
    sender->close_sender();
}
}  // namespace

std::string_view device_monitor_type_name(DeviceMonitorType type) {
    return type == DeviceMonitorType::Microphone ? "Microphone" : "SystemAudio";
}

std::string debug_text(const DeviceEvent& event) {
    switch (event.kind) {
        case DeviceEvent::Kind::DeviceDisconnected:
            // The name is printed quoted and escaped: a lost microphone called Mic gives
            // DeviceDisconnected { device_name: "Mic", device_type: Microphone }.
            return fmt::format("DeviceDisconnected {{ device_name: {:?}, device_type: {} }}",
                               event.device_name, device_monitor_type_name(event.device_type));
        case DeviceEvent::Kind::DeviceReconnected:
            return fmt::format("DeviceReconnected {{ device_name: {:?}, device_type: {} }}",
                               event.device_name, device_monitor_type_name(event.device_type));
        case DeviceEvent::Kind::DeviceListChanged: return "DeviceListChanged";
    }
    return "DeviceListChanged";
}

MonitoredDevice MonitoredDevice::create(std::string name, DeviceMonitorType device_type) {
    MonitoredDevice device;
    // Has to come before the move on the next line, which leaves the name unspecified.
    device.is_bluetooth = !first_contained(ascii_lower(name), kBluetoothWords).empty();
    device.name = std::move(name);
    device.device_type = device_type;
    return device;
}

void DeviceEventChannel::send(DeviceEvent event) {
    std::lock_guard lock(mutex_);
    // Once the receiver has closed, events are dropped, so the queue can't grow with nobody
    // reading it.
    if (!receiver_closed_) events_.push_back(std::move(event));
}

void DeviceEventChannel::close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
}

void DeviceEventChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    events_.clear();
}

std::optional<DeviceEvent> DeviceEventChannel::try_recv(bool* closed) {
    std::lock_guard lock(mutex_);
    // Worked out before the pop, so the call that takes the last event still reports false; the
    // closed state shows on the next call.
    if (closed) *closed = sender_closed_ && events_.empty();
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::vector<DeviceEvent> DeviceMonitorCycle::apply(const Result<std::vector<AudioDevice>>& listing) {
    std::vector<DeviceEvent> events;
    // A failed listing says nothing about the devices, so the missing counts, presence and
    // interval all stay as they were.
    if (!listing) {
        LOG_ERROR("Failed to list audio devices: {}", listing.error());
        return events;
    }
    const auto& listed = *listing;
    presence_.clear();
    if (listed.size() != previous_length_) {
        LOG_DEBUG("Device list changed: {} -> {} devices", previous_length_, listed.size());
        // The device type is only a filler here, as this event concerns the list and not one
        // device.
        events.push_back({DeviceEvent::Kind::DeviceListChanged, {}, DeviceMonitorType::Microphone});
    }
    previous_length_ = listed.size();

    for (auto& device : devices_) {
        bool present = false;
        for (const auto& entry : listed) present = present || entry.name == device.name;
        presence_.push_back({device.name, device.device_type, present});
        if (present) {
            // One missed check is enough for this event, whether or not the count reached the
            // threshold.
            if (device.missing_count > 0) {
                LOG_INFO("✅ Device '{}' reconnected after {} missing checks", device.name,
                         device.missing_count);
                events.push_back({DeviceEvent::Kind::DeviceReconnected, device.name, device.device_type});
                device.missing_count = 0;
            }
            continue;
        }
        ++device.missing_count;
        LOG_DEBUG("⚠️ Device '{}' missing for {} checks (threshold: {})", device.name, device.missing_count,
                  device.threshold());
        // Tested for equality because the count keeps rising while the device is away: each
        // absence gives one disconnect event, not one per check.
        if (device.missing_count == device.threshold()) {
            LOG_WARN("❌ Device '{}' ({}) disconnected!", device.name,
                     device_monitor_type_name(device.device_type));
            events.push_back({DeviceEvent::Kind::DeviceDisconnected, device.name, device.device_type});
        }
    }

    bool any_missing = false;
    for (const auto& device : devices_) any_missing = any_missing || device.missing_count > 0;
    // A single missing device puts the whole loop on the short interval, and it returns to the
    // long one when all are present again.
    const auto next = any_missing ? short_interval : long_interval;
    if (next != interval()) {
        LOG_DEBUG("Adjusting monitor interval to {}", debug_duration(next));
        interval_ = next;
    }
    return events;
}

void StopSignal::notify_one() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    cv_.notify_one();
}

// Cuts the current wait short without stopping the loop. If nobody is waiting, the flag stays set
// and the next wait returns at once.
void StopSignal::nudge() {
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    cv_.notify_one();
}

void StopSignal::nudge_often(std::chrono::milliseconds every, Clock::time_point until) {
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
        often_every_ = every;
        often_until_ = until;
    }
    cv_.notify_one();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Until often_until_ passes, no wait is longer than often_every_: with a 5000 ms timeout and
    // 500 ms here, the wait lasts 500 ms. The minimum keeps a timeout that is already shorter.
    if (Clock::now() < often_until_) timeout = std::min(timeout, often_every_);
    // The predicate ignores spurious wakeups and sees flags that were set before the wait began.
    cv_.wait_for(lock, timeout, [&] { return permit_ || nudged_; });
    // Cleared on every return, so several nudges during one wait lead to a single check.
    nudged_ = false;
    if (!permit_) return false;
    // The permit is used up, so one stop request ends one wait. It wins over a nudge that arrived
    // with it.
    permit_ = false;
    return true;
}

AudioDeviceMonitor::AudioDeviceMonitor(std::shared_ptr<AudioPlatform> platform, Runtime& runtime,
                                       Timing timing, std::shared_ptr<DeviceEventChannel> channel)
    : platform_(std::move(platform)), runtime_(runtime), timing_(timing), event_tx_(std::move(channel)) {}

std::pair<std::unique_ptr<AudioDeviceMonitor>, DeviceEventReceiver> AudioDeviceMonitor::create(
    std::shared_ptr<AudioPlatform> platform, Runtime& runtime, Timing timing) {
    auto channel = std::make_shared<DeviceEventChannel>();
    std::unique_ptr<AudioDeviceMonitor> monitor(
        new AudioDeviceMonitor(std::move(platform), runtime, timing, channel));
    return {std::move(monitor), DeviceEventReceiver(channel)};
}

std::pair<std::unique_ptr<AudioDeviceMonitor>, DeviceEventReceiver> AudioDeviceMonitor::create(
    std::shared_ptr<AudioPlatform> platform, Runtime& runtime) {
    return create(std::move(platform), runtime, Timing{});
}

AudioDeviceMonitor::~AudioDeviceMonitor() {
    // The subscription goes first, then the loop is told to stop. The destructor doesn't wait for
    // the loop here, so a check in progress may still finish afterwards.
    device_changes_.reset();
    stop_signal_->notify_one();
    // Without a task nobody else holds the sender.
    if (!monitor_task_) event_tx_->close_sender();
}

AudioDeviceMonitor::CheckSoon AudioDeviceMonitor::check_soon() const {
    // The weak pointer lets the returned function outlive the monitor: once the signal is gone,
    // calling it does nothing.
    return [stop = std::weak_ptr<StopSignal>(stop_signal_), timing = timing_] {
        if (auto signal = stop.lock())
            signal->nudge_often(timing.soon_interval, StopSignal::Clock::now() + timing.soon_for);
    };
}

Result<void> AudioDeviceMonitor::start_monitoring(SharedAudioDevice microphone, SharedAudioDevice system,
                                                  CheckListener on_check) {
    // A repeated call succeeds without looking at its arguments, so the devices and listener of
    // the first start stay in use.
    if (monitor_task_) {
        LOG_WARN("Device monitor already running");
        return ok_result();
    }
    std::vector<MonitoredDevice> devices;
    if (microphone) {
        devices.push_back(MonitoredDevice::create(microphone->name, DeviceMonitorType::Microphone));
        LOG_INFO("🔍 Monitoring microphone: '{}' (Bluetooth: {})", microphone->name,
                 devices.back().is_bluetooth);
    }
    if (system) {
        devices.push_back(MonitoredDevice::create(system->name, DeviceMonitorType::SystemAudio));
        LOG_INFO("🔍 Monitoring system audio: '{}' (Bluetooth: {})", system->name,
                 devices.back().is_bluetooth);
    }
    // Either device may be null, but not both. Returning here leaves no subscription and no task
    // behind.
    if (devices.empty()) return make_error("No devices to monitor");

    DeviceMonitorCycle cycle(std::move(devices));
    cycle.short_interval = timing_.short_interval;
    cycle.long_interval = timing_.long_interval;
    // The first check comes one short interval after the start, or when a device comes or goes.
    device_changes_ = platform_->subscribe([stop = stop_signal_](PlatformNotification notification) {
        if (notification == PlatformNotification::DeviceListChanged ||
            notification == PlatformNotification::DeviceStateChanged)
            stop->nudge();
    });
    // The subscription is already in place, so a change before the loop's first wait is kept as a
    // nudge. The cycle is moved into the task, which makes the loop its only user, and it needs no
    // lock.
    runtime_.spawn([platform = platform_, sender = event_tx_, stop = stop_signal_, cycle = std::move(cycle),
                    on_check = std::move(on_check)]() mutable {
        run_monitor_loop(std::move(platform), std::move(sender), std::move(stop), std::move(cycle), on_check);
    });
    monitor_task_ = true;
    LOG_INFO("✅ Device monitor started");
    return ok_result();
}

}  // namespace tavelo::audio
