/*
 * Checks how watched audio devices are reported as gone and back, first as plain counting and then
 * on a running monitor. The cycle tests feed listings straight to a DeviceMonitorCycle, with no
 * thread or clock, and compare what each one gives. The monitor tests put an AudioDeviceMonitor on
 * a SimPlatform, change its devices or ask for checks, and wait for what comes through the event
 * receiver or the presence listener. What a listener shares with its test is held by shared_ptr
 * and guarded by a mutex or an atomic, because the monitor works on its own task.
 */
#include "audio/device_monitor.h"
#include "audio/platform/sim_platform.h"
#include "audio_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using tavelo::core::Runtime;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using configuration::DeviceDirection;
using Kind = DeviceEvent::Kind;

// Each name becomes an Input device, even one that a test watches as system audio; that works
// because presence goes by name and not by direction.
std::vector<AudioDevice> listing(std::initializer_list<const char*> names) {
    std::vector<AudioDevice> out;
    for (const char* n : names) out.push_back({n, DeviceDirection::Input});
    return out;
}

DeviceEvent disconnected(std::string name, DeviceMonitorType type = DeviceMonitorType::Microphone) {
    return {Kind::DeviceDisconnected, std::move(name), type};
}
DeviceEvent reconnected(std::string name, DeviceMonitorType type = DeviceMonitorType::Microphone) {
    return {Kind::DeviceReconnected, std::move(name), type};
}
const DeviceEvent kListChanged{Kind::DeviceListChanged, {}, DeviceMonitorType::Microphone};

// The name alone decides: the match ignores case and finds a word inside a longer name, but the
// singular Airpod is not enough. A Bluetooth-like device has to miss 3 checks and another one 2,
// so a short Bluetooth dropout is slower to count as a disconnect.
TEST(MonitoredDevice, BluetoothLikeNames) {
    struct Case {
        const char* name;
        bool bluetooth;
    } cases[] = {{"AirPods Pro", true},
                 {"Office Wireless Mic", true},
                 {"BLUETOOTH", true},
                 {"Airpod", false},
                 {"USB Mic", false}};
    for (const auto& c : cases) {
        auto d = MonitoredDevice::create(c.name, DeviceMonitorType::Microphone);
        EXPECT_EQ(d.is_bluetooth, c.bluetooth) << c.name;
        EXPECT_EQ(d.threshold(), c.bluetooth ? 3u : 2u) << c.name;
    }
    EXPECT_EQ(debug_text(disconnected("Mic", DeviceMonitorType::SystemAudio)),
              "DeviceDisconnected { device_name: \"Mic\", device_type: SystemAudio }");
    EXPECT_EQ(debug_text(kListChanged), "DeviceListChanged");
}

// Each step: one listing (nullopt = a failed one), the events it must give and the next interval.
struct Step {
    // An empty list and nullopt differ: the empty list is a good listing that counts as a miss for
    // each watched device, while nullopt gives no events.
    std::optional<std::vector<AudioDevice>> listed;
    std::vector<DeviceEvent> events;
    std::chrono::milliseconds next;
};

// Needs a fresh cycle, since it first expects the starting interval. Miss counts and the last list
// length carry over from step to step, so moving or inserting one changes what the later ones must
// give.
void run_steps(DeviceMonitorCycle& cycle, const std::vector<Step>& steps) {
    EXPECT_EQ(cycle.interval(), 2000ms);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Result<std::vector<AudioDevice>> result = steps[i].listed
                                                      ? Result<std::vector<AudioDevice>>(*steps[i].listed)
                                                      : make_error("listing failed");
        EXPECT_EQ(cycle.apply(result), steps[i].events) << "check " << i + 1;
        EXPECT_EQ(cycle.interval(), steps[i].next) << "check " << i + 1;
    }
}

// With a threshold of 2, one miss gives no disconnect, the second gives it, and further misses
// stay silent. A return is told even after a single miss that was never reported (third step). The
// interval is 5000ms while the device is present and 2000ms while it is missing. A list change is
// judged by length alone: Mic and Out to Out is 2 to 1 and is told, Out and Mic to Out and Other
// is 2 to 2 and is not.
TEST(DeviceMonitorCycle, CountsAbsencesAndReturns) {
    DeviceMonitorCycle cycle({MonitoredDevice::create("Mic", DeviceMonitorType::Microphone)});
    run_steps(cycle, {
                         {listing({"Mic", "Out"}), {kListChanged}, 5000ms},  // first check: 0 -> 2
                         {listing({"Out"}), {kListChanged}, 2000ms},         // 1 miss
                         {listing({"Mic", "Out"}), {kListChanged, reconnected("Mic")}, 5000ms},
                         {listing({"Out"}), {kListChanged}, 2000ms},
                         {listing({"Out"}), {disconnected("Mic")}, 2000ms},  // at the threshold only
                         {std::nullopt, {}, 2000ms},                         // neutral
                         {listing({"Out"}), {}, 2000ms},
                         {listing({"Out"}), {}, 2000ms},
                         {listing({"Out"}), {}, 2000ms},
                         {listing({"Out", "Mic"}), {kListChanged, reconnected("Mic")}, 5000ms},
                         {listing({"Out", "Other"}), {}, 2000ms},  // same length: no list change
                     });
    EXPECT_EQ(cycle.devices()[0].missing_count, 1u);
}

// Each device counts against its own threshold: the second empty listing reports Desk (2), the
// third AirPods Pro (3). When both return in one listing, the list change comes first and the
// returns follow the order in which the devices are watched.
TEST(DeviceMonitorCycle, BluetoothThresholdAndBothDevices) {
    DeviceMonitorCycle cycle({MonitoredDevice::create("AirPods Pro", DeviceMonitorType::Microphone),
                              MonitoredDevice::create("Desk", DeviceMonitorType::SystemAudio)});
    // Listed in the reverse of the watched order, so the order of the returns below cannot come
    // from the listing.
    std::vector<AudioDevice> shared_name = {{"Desk", DeviceDirection::Output},
                                            {"AirPods Pro", DeviceDirection::Output}};
    run_steps(
        cycle,
        {
            {shared_name, {kListChanged}, 5000ms},  // either direction keeps a device present
            {listing({}), {kListChanged}, 2000ms},
            {listing({}), {disconnected("Desk", DeviceMonitorType::SystemAudio)}, 2000ms},
            {listing({}), {disconnected("AirPods Pro")}, 2000ms},
            {shared_name,
             {kListChanged, reconnected("AirPods Pro"), reconnected("Desk", DeviceMonitorType::SystemAudio)},
             5000ms},
        });
}

// Each check also says which watched devices it listed, also when that gives no event.
TEST(DeviceMonitorCycle, PresenceOfEachCheck) {
    DeviceMonitorCycle cycle({MonitoredDevice::create("Mic", DeviceMonitorType::Microphone),
                              MonitoredDevice::create("Out", DeviceMonitorType::SystemAudio)});
    EXPECT_TRUE(cycle.presence().empty());
    const auto seen = [](bool mic, bool out) {
        return std::vector<DevicePresence>{{"Mic", DeviceMonitorType::Microphone, mic},
                                           {"Out", DeviceMonitorType::SystemAudio, out}};
    };
    (void)cycle.apply(listing({"Mic", "Out"}));
    EXPECT_EQ(cycle.presence(), seen(true, true));
    (void)cycle.apply(listing({"Out"}));
    EXPECT_EQ(cycle.presence(), seen(false, true));
    (void)cycle.apply(listing({"Out", "Mic"}));
    EXPECT_EQ(cycle.presence(), seen(true, true));
}

TEST(AudioDeviceMonitor, ReportsOnItsOwnTaskAndStopsWhenDropped) {
    auto platform = std::make_shared<SimPlatform>();
    platform->add_device(testing::sim_device("mic", "Desk Mic", true, false));
    Runtime runtime(2, 1);
    auto [monitor, receiver] = AudioDeviceMonitor::create(platform, runtime, {20ms, 50ms});

    // With neither device there is nothing to watch, which is an error; the refused start leaves
    // the monitor usable, as the next start shows.
    auto none = monitor->start_monitoring(nullptr, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No devices to monitor");

    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Desk Mic", DeviceDirection::Input});
    auto checks = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(
        monitor->start_monitoring(mic, nullptr, [checks](const std::vector<DevicePresence>& presence) {
            if (presence.size() == 1) ++*checks;
        }));
    EXPECT_TRUE(monitor->start_monitoring(mic, nullptr));  // already running: nothing changes

    // Takes events until one of the wanted kind comes and drops those before it, so kinds must be
    // waited for in the order they are sent. After 200 rounds of 10ms, about two seconds, it marks
    // the test failed and returns a default event.
    auto wait_for = [&](Kind kind) {
        for (int i = 0; i < 200; ++i) {
            while (auto event = receiver.try_recv())
                if (event->kind == kind) return *event;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no event of kind " << int(kind);
        return DeviceEvent{};
    };
    wait_for(Kind::DeviceListChanged);
    platform->remove_device("mic");
    EXPECT_EQ(wait_for(Kind::DeviceDisconnected), disconnected("Desk Mic"));
    platform->add_device(testing::sim_device("mic", "Desk Mic", true, false));
    EXPECT_EQ(wait_for(Kind::DeviceReconnected), reconnected("Desk Mic"));
    EXPECT_GE(checks->load(), 3);  // the listener heard the checks behind those events

    // Dropping the monitor closes the channel. Events may still be queued, so the loop drains them
    // until try_recv reports the close.
    monitor.reset();
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        while (receiver.try_recv(&closed)) {}
        if (!closed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed);
    // Counted after the close, so that the monitor's last check is not taken for a new one. The
    // 150ms wait spans three of the longer 50ms intervals, enough for a task still running to
    // raise the count.
    const int listings = platform->listing_count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(platform->listing_count(), listings);  // no check after the drop
}

// Intervals far longer than the test: every check it sees came of the platform telling of a change, so a
// device that goes and comes back is seen at once, as a headset that changes its profile is.
TEST(AudioDeviceMonitor, ChecksAtOnceWhenTheDevicesChange) {
    auto platform = std::make_shared<SimPlatform>();
    platform->add_device(testing::sim_device("mic", "Desk Mic", true, false));
    Runtime runtime(2, 1);
    auto [monitor, receiver] = AudioDeviceMonitor::create(platform, runtime, {10min, 10min});
    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Desk Mic", DeviceDirection::Input});
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<bool> present;
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(monitor->start_monitoring(mic, nullptr, [seen](const std::vector<DevicePresence>& presence) {
        std::lock_guard lock(seen->mutex);
        seen->present.push_back(presence.at(0).present);
        seen->cv.notify_all();
    }));
    // Waits for the latest presence to match, not for a number of checks, so an extra check with
    // the old state does no harm. The mic is there until the removal, so false cannot come from
    // before it; true then needs a newer check.
    auto next_check = [&](bool present) {
        std::unique_lock lock(seen->mutex);
        // A guard, not a speed check: without the platform's word the next check is ten minutes away.
        return seen->cv.wait_for(lock, 30s,
                                 [&] { return !seen->present.empty() && seen->present.back() == present; });
    };
    platform->remove_device("mic");
    EXPECT_TRUE(next_check(false)) << "the removal was not checked";
    platform->add_device(testing::sim_device("mic", "Desk Mic", true, false));
    EXPECT_TRUE(next_check(true)) << "the return was not checked";
}

// A stream that lost its device asks for checks: with intervals far longer than the test, the checks it
// sees come of that ask alone, at once and then one after another while the ask lasts; the ask does nothing
// once the monitor is gone.
TEST(AudioDeviceMonitor, ChecksOftenWhenAStreamLostItsDevice) {
    auto platform = std::make_shared<SimPlatform>();
    platform->add_device(testing::sim_device("mic", "Desk Mic", true, false));
    Runtime runtime(2, 1);
    auto [monitor, receiver] = AudioDeviceMonitor::create(platform, runtime, {10min, 10min, 20ms, 1h});
    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Desk Mic", DeviceDirection::Input});
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        int checks = 0;
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(monitor->start_monitoring(mic, nullptr, [seen](const std::vector<DevicePresence>&) {
        std::lock_guard lock(seen->mutex);
        ++seen->checks;
        seen->cv.notify_all();
    }));
    const auto check_soon = monitor->check_soon();
    check_soon();
    {
        std::unique_lock lock(seen->mutex);
        // A guard, not a speed check: without the ask the next check is ten minutes away.
        EXPECT_TRUE(seen->cv.wait_for(lock, 30s, [&] { return seen->checks >= 3; }))
            << seen->checks << " checks";
    }
    // The callable outlives the monitor here. The last call has no expectation of its own: it
    // passes by returning without a crash.
    monitor.reset();
    check_soon();
}

}  // namespace
}  // namespace tavelo::audio
