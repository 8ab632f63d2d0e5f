/*
 * Drives the microphone watcher's commands and its activation and deactivation handlers, with a
 * simulated audio platform and recording hooks in place of the real recorder, settings store and
 * notifications. A test sets fields of the fake, calls a command through the harness or a handler
 * directly, then compares the reply, the emitted events, the notifications and the watcher's own
 * state. The hooks are installed through one global setter, so the fixture sets them before each
 * test and clears them after it. The app and the test share one watcher state, which lets a test
 * see what a command did to it.
 */
#include "watch/mic_watcher_commands.h"
#include "audio/platform/sim_platform.h"
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::watch {
using namespace tavelo::audio;  // the simulated platform and devices the watchers run on
namespace {
using namespace std::chrono_literals;

// Hooks standing in for the rooms above audio, recording what they were asked.
struct FakeRooms {
    bool recording = false;
    std::optional<std::string> meeting_name;
    // A default-constructed result is a success, so stops and saves succeed until a test assigns
    // an error.
    Result<void> stop_result;
    // Answers every load and is overwritten by a successful save, so a saved value can be read
    // back through the commands. Assigning an error makes the loads fail.
    Result<MicWatcherSettings> stored = MicWatcherSettings{};
    Result<void> save_result;
    std::atomic<int> stops{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> notifications;

    // The hooks capture this object by pointer, so it has to stay alive for as long as they are
    // installed.
    void install() {
        MicWatcherHooks hooks;
        hooks.load_settings = [this]() -> Result<MicWatcherSettings> { return stored; };
        hooks.save_settings = [this](const MicWatcherSettings& s) -> Result<void> {
            // A refused save returns before the stored value changes, so later loads still give
            // the old settings.
            if (!save_result) return save_result;
            stored = s;
            return {};
        };
        hooks.is_recording = [this] { return recording; };
        hooks.recording_meeting_name = [this](AppHandle&) { return meeting_name; };
        hooks.stop_recording = [this](AppHandle&) {
            // Counted before the result is given, so a stop that fails counts as an attempt too.
            ++stops;
            return stop_result;
        };
        hooks.show_notification = [this](AppHandle&, const std::string& title,
                                         const std::string& body) -> Result<void> {
            std::lock_guard lock(mutex);
            notifications.emplace_back(title, body);
            return {};
        };
        set_mic_watcher_hooks(std::move(hooks));
    }
};

// Keeps order and repeats, so comparing the list checks the sequence and the number of events as
// well as their names.
std::vector<std::string> names(const std::vector<testing::EmittedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

class MicWatcherCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks go in before the test body can reach a command or handler that uses them.
        rooms.install();
        // Registered under the interface type, so that a lookup of the audio platform finds the
        // simulated one.
        harness.app().managed().manage<AudioPlatform>(platform);
        harness.app().managed().manage<MicWatcherState>(state);
    }
    // Runs while the fixture's members still exist, so no installed hook is left pointing at a
    // destroyed fake.
    void TearDown() override { set_mic_watcher_hooks({}); }
    FakeRooms rooms;
    testing::CommandHarness harness{register_mic_watcher_commands};
    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    std::shared_ptr<MicWatcherState> state = init_mic_watcher_state();
};

// Outside a recording an activation emits two events and shows one notification; during one it
// does neither, yet the status is still updated.
TEST_F(MicWatcherCommands, ActivationsPromptUnlessRecording) {
    struct Case {
        const char* what;
        bool recording;
        std::vector<std::string> apps;
        // The names after cleaning. In the control character case the bell, the newline and the
        // two bytes of U+0085 are dropped, so the name comes out as "Zoom" in the events, the
        // notification and the status alike.
        std::vector<std::string> shown_apps;
        std::vector<std::string> events;
        // Empty when no notification may be shown.
        std::optional<std::string> body;
    } cases[] = {
        {"two apps",
         false,
         {"A", "B"},
         {"A", "B"},
         {"mic-activated", "mic-activation-prompt"},
         "A, B detected. Click to start recording"},
        {"no app", false, {}, {}, {"mic-activated", "mic-activation-prompt"}, "Click to start recording"},
        {"control characters",
         false,
         {"Zo\x07om\n\xc2\x85"},
         {"Zoom"},
         {"mic-activated", "mic-activation-prompt"},
         "Zoom detected. Click to start recording"},
        {"while recording", true, {"A"}, {"A"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        rooms.recording = c.recording;
        rooms.notifications.clear();
        // Events and notifications are compared whole, so each case has to begin with none left
        // from the one before.
        harness.take_events();
        // Called directly, without starting the watcher, so no debounce interval passes and the
        // effects can be checked as soon as it returns.
        handle_mic_activated(harness.app(), c.apps, *state);
        auto events = harness.take_events();
        EXPECT_EQ(names(events), c.events) << c.what;
        // Both events carry the cleaned names and a UTC timestamp. The recording case emits
        // nothing and skips this loop.
        for (const auto& e : events) {
            EXPECT_EQ(e.payload["apps"], Json(c.shown_apps)) << c.what;
            EXPECT_NE(e.payload["timestamp"].get<std::string>().find("+00:00"), std::string::npos) << c.what;
        }
        if (c.body) {
            ASSERT_EQ(rooms.notifications.size(), 1u) << c.what;
            EXPECT_EQ(rooms.notifications[0].first, "Tavelo detected a meeting");
            EXPECT_EQ(rooms.notifications[0].second, *c.body) << c.what;
        } else {
            EXPECT_TRUE(rooms.notifications.empty()) << c.what;
        }
        // Checked for the recording case as well: it prompts nobody, but the microphone still
        // counts as active with "A" listed.
        auto status = state->watcher.status();
        EXPECT_TRUE(status.is_mic_active) << c.what;
        EXPECT_EQ(status.active_apps, c.shown_apps) << c.what;
    }
}

// The deactivation event is emitted in every case. The second event and the notification need a
// recording that was stopped successfully, so a failed stop leaves one attempt and nothing
// announced.
TEST_F(MicWatcherCommands, DeactivationStopsARunningRecordingOnce) {
    struct Case {
        const char* what;
        bool recording;
        std::optional<std::string> meeting_name;
        bool stop_ok;
        std::vector<std::string> events;
        int stops;
        std::optional<std::string> body;
    } cases[] = {
        {"not recording", false, std::nullopt, true, {"mic-deactivated"}, 0, std::nullopt},
        {"recording",
         true,
         "Weekly sync",
         true,
         {"mic-deactivated", "auto-recording-stopped"},
         1,
         "Recording saved: Weekly sync"},
        {"recording without a name",
         true,
         std::nullopt,
         true,
         {"mic-deactivated", "auto-recording-stopped"},
         1,
         "Recording saved: Unknown Meeting"},
        {"stop fails", true, "X", false, {"mic-deactivated"}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        rooms.recording = c.recording;
        rooms.meeting_name = c.meeting_name;
        // Set anew for each case, so that an error from one does not carry over to the next.
        rooms.stop_result = c.stop_ok ? Result<void>() : Result<void>(make_error("disk full"));
        rooms.stops = 0;
        rooms.notifications.clear();
        // Makes the microphone active with an app first, so the checks at the end of the loop
        // prove that the handler cleared both.
        state->watcher.update_status(true, {"A"});
        handle_mic_deactivated(harness.app(), *state);
        auto events = harness.take_events();
        EXPECT_EQ(names(events), c.events) << c.what;
        EXPECT_EQ(rooms.stops.load(), c.stops) << c.what;
        // Two events mean that the recording was stopped. The app list in the payload is empty
        // although "A" was active just before, and a missing meeting name becomes "Unknown
        // Meeting".
        if (events.size() == 2) {
            EXPECT_EQ(events[1].payload, (Json{{"meeting_name", c.meeting_name.value_or("Unknown Meeting")},
                                               {"trigger", "mic_deactivation"},
                                               {"apps", Json::array()}}))
                << c.what;
        }
        if (c.body) {
            ASSERT_EQ(rooms.notifications.size(), 1u) << c.what;
            EXPECT_EQ(rooms.notifications[0], std::make_pair(std::string("Meeting Ended"), *c.body));
        } else {
            EXPECT_TRUE(rooms.notifications.empty()) << c.what;
        }
        // Holds for the failed stop too: the microphone is idle whatever became of the recording.
        EXPECT_FALSE(state->watcher.status().is_mic_active);
        EXPECT_TRUE(state->watcher.status().active_apps.empty());
    }
}

// One running story: each step starts from the watcher state and the stored settings that the
// steps before it left behind.
TEST_F(MicWatcherCommands, StartStopStatusAndSettings) {
    EXPECT_TRUE(harness.call("stop_mic_watcher").ok);  // not running: nothing
    EXPECT_EQ(harness.call("get_mic_watcher_status").value, (Json{{"is_running", false},
                                                                  {"is_mic_active", false},
                                                                  {"active_apps", Json::array()},
                                                                  {"last_activation", nullptr}}));
    EXPECT_TRUE(harness.call("start_mic_watcher").ok);
    EXPECT_TRUE(harness.call("start_mic_watcher").ok);  // already running
    EXPECT_TRUE(state->watcher.is_running());
    EXPECT_TRUE(harness.call("get_mic_watcher_status").value["is_running"].get<bool>());

    // Nothing has been saved yet, so these are the defaults of a fresh settings value.
    EXPECT_EQ(harness.call("get_mic_watcher_settings").value, (Json{{"enabled", true},
                                                                    {"debounce_activate_ms", 2000},
                                                                    {"debounce_deactivate_ms", 5000},
                                                                    {"ignored_apps", {"Tavelo"}}}));
    // Differs from the defaults in all four fields, so a field lost on the way to the store or
    // back would show.
    Json off = {{"enabled", false},
                {"debounce_activate_ms", 100},
                {"debounce_deactivate_ms", 3600000},
                {"ignored_apps", {"Zoom"}}};
    EXPECT_TRUE(harness.call("set_mic_watcher_settings", {{"settings", off}}).ok);
    EXPECT_FALSE(state->watcher.is_running());  // stored, then stopped
    EXPECT_EQ(harness.call("get_mic_watcher_settings").value, off);

    // Stored off: the launch start applies the settings but does not start.
    ASSERT_TRUE(start_mic_watcher_internal(harness.app(), state));
    EXPECT_FALSE(state->watcher.is_running());
    // The interval from the store is in place, which shows that the settings were applied although
    // the watcher stayed stopped.
    EXPECT_EQ(state->watcher.settings().debounce_deactivate_ms, 3600000u);

    // An array of the four values is read as well; enabled starts the watcher.
    EXPECT_TRUE(harness.call("set_mic_watcher_settings", {{"settings", {true, 0, 0, Json::array()}}}).ok);
    EXPECT_TRUE(state->watcher.is_running());

    // A failed save leaves the watcher as it was.
    rooms.save_result = make_error("Failed to save settings: read-only");
    // These settings would stop the watcher if they were applied, so its still running afterwards
    // shows that a failed save changes nothing.
    auto failed = harness.call("set_mic_watcher_settings", {{"settings", off}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to save settings: read-only");
    EXPECT_TRUE(state->watcher.is_running());

    // From here every load fails: the launch start reports failure and the get command replies
    // with the error text.
    rooms.stored = make_error("Failed to load settings: broken");
    EXPECT_FALSE(start_mic_watcher_internal(harness.app(), state));
    EXPECT_EQ(harness.call("get_mic_watcher_settings").value, "Failed to load settings: broken");
    // Stopping does not depend on readable settings, so it succeeds while loads still fail.
    EXPECT_TRUE(harness.call("stop_mic_watcher").ok);
    EXPECT_FALSE(state->watcher.is_running());
}

// Each bad value is refused with a message that names its cause, and the watcher is not started by
// any of them.
TEST_F(MicWatcherCommands, SettingsThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        Json settings;
        // A part of the expected error, searched for in the reply, so the wording around it is
        // free to differ.
        const char* cause;
    } cases[] = {
        {"missing key",
         {{"enabled", true}, {"debounce_activate_ms", 1}, {"ignored_apps", Json::array()}},
         "missing field `debounce_deactivate_ms`"},
        {"negative interval",
         {{"enabled", true},
          {"debounce_activate_ms", -1},
          {"debounce_deactivate_ms", 1},
          {"ignored_apps", Json::array()}},
         "invalid value: integer `-1`, expected u64"},
        {"fractional interval",
         {{"enabled", true},
          {"debounce_activate_ms", 1.5},
          {"debounce_deactivate_ms", 1},
          {"ignored_apps", Json::array()}},
         "expected u64"},
        {"wrong type",
         {{"enabled", "yes"},
          {"debounce_activate_ms", 1},
          {"debounce_deactivate_ms", 1},
          {"ignored_apps", Json::array()}},
         "expected a boolean"},
        {"debounce over an hour",
         {{"enabled", true},
          {"debounce_activate_ms", 3'600'001},
          {"debounce_deactivate_ms", 1},
          {"ignored_apps", Json::array()}},
         "invalid value: integer `3600001`, expected at most 3600000 ms"},
        {"debounce that overflows the clock",
         {{"enabled", true},
          {"debounce_activate_ms", 1},
          {"debounce_deactivate_ms", std::numeric_limits<std::uint64_t>::max()},
          {"ignored_apps", Json::array()}},
         "invalid value: integer `18446744073709551615`, expected at most 3600000 ms"},
        {"not an object", 5, "expected struct MicWatcherSettings"},
        {"short array", {true, 1, 2}, "expected struct MicWatcherSettings with 4 elements"},
    };
    for (const auto& c : cases) {
        auto reply = harness.call("set_mic_watcher_settings", {{"settings", c.settings}});
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_NE(reply.value.dump().find(c.cause), std::string::npos)
            << c.what << ": " << reply.value.dump();
    }
    // Most of the cases ask for an enabled watcher, so one that was wrongly accepted would have
    // left it running.
    EXPECT_FALSE(state->watcher.is_running());

    // Ten thousand ignored names are kept as given; an hour is the longest debounce.
    std::vector<std::string> many(10000, "App");
    // Exactly 3,600,000 ms passes where 3,600,001 was refused above, and zero is allowed. The
    // names are all the same, so a count of 10,000 also shows that repeats are not merged.
    EXPECT_TRUE(harness
                    .call("set_mic_watcher_settings", {{"settings",
                                                        {{"enabled", false},
                                                         {"debounce_activate_ms", 3'600'000},
                                                         {"debounce_deactivate_ms", 0},
                                                         {"ignored_apps", many}}}})
                    .ok);
    EXPECT_EQ(state->watcher.settings().ignored_apps.size(), 10000u);
    EXPECT_EQ(state->watcher.settings().debounce_activate_ms, 3'600'000u);
}

}  // namespace
}  // namespace tavelo::watch
