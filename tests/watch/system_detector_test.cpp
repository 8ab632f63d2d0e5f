/*
 * Drives system audio monitoring through its commands, as a page would, and checks both the
 * replies and the events that follow. The fixture puts a simulated platform and a detector slot
 * into the app's managed state, where the commands find them. A test then changes the platform's
 * process list and collects the emitted events by polling. Changes must be spaced by more than the
 * debounce interval, or they are dropped.
 */
#include "watch/system_detector.h"
#include "audio/platform/sim_platform.h"
#include "audio_test_support.h"
#include "tests/support/command_harness.h"
#include "watch/system_audio_commands.h"

#include <gtest/gtest.h>

#include <thread>

using tavelo::util::Json;

namespace tavelo::watch {
using namespace tavelo::audio;  // the simulated platform and devices the watchers run on
namespace testing = tavelo::audio::testing;
namespace {
using namespace std::chrono_literals;

ProcessInfo player(std::int32_t pid, std::string name, bool own = false) {
    return {pid, std::move(name), false, true, own};
}

class SystemAudioCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps its own pointer to the simulated platform, so a test can change
        // devices and processes behind the commands.
        harness.app().managed().manage<AudioPlatform>(platform);
        harness.app().managed().manage<SystemAudioDetectorSlot>(slot);
        platform->add_device(testing::sim_device("spk", "Speakers", false, true));
        platform->set_default_output("spk");
    }
    // The events so far, waiting up to `limit` for at least `count`.
    std::vector<tavelo::testing::EmittedEvent> events_after(std::size_t count,
                                                            std::chrono::milliseconds limit = 10s) {
        std::vector<tavelo::testing::EmittedEvent> all;
        for (auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            // Taken events are gone from the harness, so they are gathered in all across the
            // polls. At the limit fewer than count may come back, which is why callers check the
            // size.
            for (auto& e : harness.take_events()) all.push_back(std::move(e));
            if (all.size() >= count) break;
            std::this_thread::sleep_for(20ms);
        }
        return all;
    }
    tavelo::testing::CommandHarness harness{register_system_audio_commands};
    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    std::shared_ptr<SystemAudioDetectorSlot> slot = std::make_shared<SystemAudioDetectorSlot>();
};

TEST_F(SystemAudioCommands, StartStopAndStatusTexts) {
    struct Step {
        const char* command;
        bool ok;
        Json reply;
    } steps[] = {
        {"get_system_audio_monitoring_status", true, false},
        {"stop_system_audio_monitoring", false, "System audio monitoring is not active"},
        {"start_system_audio_monitoring", true, nullptr},
        {"start_system_audio_monitoring", false, "System audio monitoring is already active"},
        {"get_system_audio_monitoring_status", true, true},
        {"stop_system_audio_monitoring", true, nullptr},
        {"get_system_audio_monitoring_status", true, false},
        {"list_system_audio_devices_command", true, Json({"Speakers"})},
        {"check_system_audio_permissions_command", true, true},
    };
    // The rows share one slot and depend on their order: the refused stop needs monitoring to be
    // off, and the refused second start needs it to be on.
    for (const auto& step : steps) {
        auto reply = harness.call(step.command);
        EXPECT_EQ(reply.ok, step.ok) << step.command;
        EXPECT_EQ(reply.value, step.reply) << step.command;
    }
    // With the platform gone, the permission check gives false, while the device list fails with a
    // text that puts each layer's context before the cause.
    platform->set_available(false);
    EXPECT_EQ(harness.call("check_system_audio_permissions_command").value, false);
    auto failed = harness.call("list_system_audio_devices_command");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(
        failed.value,
        "Failed to list system audio devices: Failed to enumerate output devices: audio system unavailable");
}

TEST_F(SystemAudioCommands, OtherPlayersStartAndStopSystemAudio) {
    ASSERT_TRUE(harness.call("start_system_audio_monitoring").ok);
    std::this_thread::sleep_for(kSystemAudioDebounce + 100ms);  // past the interval from the start
    platform->set_processes({player(1, "", true)});             // our own sound never counts
    platform->set_processes({player(1, "", true), player(4242, "")});
    auto started = events_after(1);
    // Exactly one event, naming just process 4242, shows that our own player in the step before
    // gave none.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].name, "system-audio-started");
    EXPECT_EQ(started[0].payload, Json({"Process 4242"}));

    // The interval now counts from the accepted start of the other player, so a stop sent sooner
    // would be dropped.
    std::this_thread::sleep_for(kSystemAudioDebounce + 100ms);
    platform->set_processes({player(1, "", true)});
    auto stopped = events_after(1);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].name, "system-audio-stopped");
    EXPECT_EQ(stopped[0].payload, nullptr);

    ASSERT_TRUE(harness.call("stop_system_audio_monitoring").ok);
    platform->set_processes({player(2, "Player")});
    // Silence is expected, so this waits the full 300 ms; a stray event would end the wait sooner
    // and fail the check.
    EXPECT_TRUE(events_after(1, 300ms).empty());
}

TEST(SystemAudioEvent, DebugText) {
    EXPECT_EQ(debug_text({SystemAudioEvent::Kind::SystemAudioStarted, {"A", "B"}}),
              R"(SystemAudioStarted(["A", "B"]))");
    EXPECT_EQ(debug_text({SystemAudioEvent::Kind::SystemAudioStopped, {}}), "SystemAudioStopped");
}

}  // namespace
}  // namespace tavelo::watch
