/*
 * Calls the audio commands by name through a registry, over a simulated platform whose devices,
 * default output, failures and samples the tests set by hand. Each call answers at once with JSON
 * or an error text, while level events arrive on their own through a listener that appends them to
 * a list under a mutex. The monitoring tests therefore sleep, then take the list and look at what
 * came in that time. Monitoring has to be stopped before a fixture goes, since its listener writes
 * into the fixture. The last test needs none of this and checks the exact text of one level
 * update.
 */
#include "audio/audio_commands.h"
#include "audio/platform/sim_platform.h"
#include "audio/simple_level_monitor.h"
#include "audio_test_support.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/queue_main_loop.h"

#include <gtest/gtest.h>

#include <thread>

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::Payload;
using tavelo::core::QueueMainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using testing::sim_device;

// The room's commands over a simulated platform, called as the dispatcher would call them.
class AudioCommandsTest : public ::testing::Test {
protected:
    // The commands are handed only their arguments and the app, so the platform has to reach them
    // through the app's managed state, and it is put there before any command can be called.
    AudioCommandsTest() : runtime(4, 2), app(ShellMode::Headless, loop, runtime) {
        platform = std::make_shared<SimPlatform>();
        app.managed().manage<AudioPlatform>(platform);
        register_audio_commands(registry);
        app.events().add_listener([this](std::string_view name, const Json& payload) {
            if (name != "audio-levels") return;
            std::lock_guard lock(mutex);
            levels.push_back(payload);
        });
    }
    ~AudioCommandsTest() override {
        (void)call("stop_audio_level_monitoring");
        // The pause lets a pass that was already under way finish. The listener holds `this`, and
        // `levels` and `mutex` are declared last and so destroyed first, before the app that could
        // still call it.
        std::this_thread::sleep_for(250ms);
    }

    // Runs the handler on the calling thread and returns its result. The name must be registered,
    // as the index is dereferenced without a check.
    Result<Json> call(const std::string& name, Json args = Json::object()) {
        Payload payload;
        payload.object = std::move(args);
        CommandArgs command_args(name, payload, app);
        return registry.handler(*registry.index_of(name))(command_args);
    }
    // Hands over the events gathered so far and leaves the list empty, so each event is seen once.
    // Calling it and dropping the result discards what came before.
    std::vector<Json> take_levels() {
        std::lock_guard lock(mutex);
        return std::exchange(levels, {});
    }

    // The app is built on the loop and the runtime, so both must be declared before it.
    QueueMainLoop loop;
    Runtime runtime;
    AppHandle app;
    CommandRegistry registry;
    std::shared_ptr<SimPlatform> platform;
    std::mutex mutex;
    std::vector<Json> levels;
};

// The transport is given as `Other`, which leaves the name as the only hint of Bluetooth. The two
// guesses are separate: "JBL Flip" counts as Bluetooth, yet its type stays "Unknown".
TEST_F(AudioCommandsTest, ActiveOutputGuessesFromTheName) {
    struct Case {
        std::optional<std::string> name;
        bool bluetooth;
        const char* type;
    } cases[] = {
        {"AirPods Pro", true, "Headphones"},     {"MacBook Pro Speakers", false, "Speaker"},
        {"JBL Flip", true, "Unknown"},           {"Studio Display", false, "Speaker"},
        {"Sony WH-1000XM4", true, "Unknown"},    {std::nullopt, false, "Unknown"},
        {"Bose QC Earbuds", true, "Headphones"},
    };
    // A fresh uid for each case (out0, out1 and so on) keeps the devices apart, as those added
    // earlier stay on the platform.
    int n = 0;
    for (const auto& c : cases) {
        std::string uid = "out" + std::to_string(n++);
        platform->add_device(sim_device(uid, c.name, false, true, TransportType::Other, 44100));
        platform->set_default_output(uid);
        auto reply = call("get_active_audio_output");
        ASSERT_TRUE(reply) << reply.error();
        Json expected = Json::object();
        expected["device_name"] = c.name.value_or("Unknown");
        expected["is_bluetooth"] = c.bluetooth;
        expected["sample_rate"] = 44100;
        expected["device_type"] = c.type;
        // Comparing the dumped text checks the order of the keys as well as their values.
        EXPECT_EQ(reply->dump(), expected.dump());
    }

    // A device without an output configuration still gets a reply, with a null rate instead of an
    // error.
    auto no_rate = sim_device("norate", "Line Out", false, true);
    no_rate.output_config.reset();
    platform->add_device(no_rate);
    platform->set_default_output("norate");
    EXPECT_TRUE((*call("get_active_audio_output"))["sample_rate"].is_null());

    // No default device and no audio system are told apart by the text after the shared prefix.
    platform->set_default_output(std::nullopt);
    auto none = call("get_active_audio_output");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to get audio output info: No default output device found");

    platform->set_available(false);
    auto down = call("get_active_audio_output");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Failed to get audio output info: audio system unavailable");
}

// The check answers false, never an error, for each way it can fail here: no default output, a
// refused open, and no audio system. The request command answers null even with the system down.
TEST_F(AudioCommandsTest, PermissionCheckReportsWhetherSystemAudioCanBeRead) {
    EXPECT_EQ(*call("check_screen_recording_permission_command"), Json(false));  // no output at all
    platform->add_device(sim_device("spk", "Speakers", false, true));
    platform->set_default_output("spk");
    EXPECT_EQ(*call("check_screen_recording_permission_command"), Json(true));
    EXPECT_EQ(platform->open_stream_count(), 0u);  // the probe is closed again
    platform->fail_open("spk", "Access denied");
    EXPECT_EQ(*call("check_screen_recording_permission_command"), Json(false));
    platform->set_available(false);
    EXPECT_EQ(*call("check_screen_recording_permission_command"), Json(false));
    EXPECT_EQ(*call("request_screen_recording_permission_command"), Json(nullptr));
}

TEST_F(AudioCommandsTest, LevelMonitorMeasuresTheNamedDevices) {
    platform->add_device(sim_device("mic", "Desk Mic", true, false));
    platform->add_device(sim_device("spk", "Speakers", false, true));
    // Samples alternate between -0.5 and 0.5, so the mean square is 0.25 and its root 0.5, the
    // same as the peak.
    platform->set_generator("mic",
                            [](std::uint64_t frame, std::uint32_t) { return frame % 2 ? 0.5f : -0.5f; });

    // Levels come back in the order of the names asked for, which is why they are read by index
    // below. The name is echoed with its "(input)" suffix.
    auto started =
        call("start_audio_level_monitoring", {{"deviceNames", {"Desk Mic (input)", "Speakers", "Gone Mic"}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(IS_MONITORING.load());
    std::this_thread::sleep_for(600ms);
    auto events = take_levels();
    ASSERT_GE(events.size(), 3u);
    const Json& last = events.back();
    ASSERT_EQ(last["levels"].size(), 3u);
    // The bound tells milliseconds from seconds: a count of seconds since 1970 would be about a
    // thousand times smaller.
    EXPECT_GT(last["timestamp"].get<std::uint64_t>(), 1'600'000'000'000u);
    const Json& mic = last["levels"][0];
    EXPECT_EQ(mic["device_name"], "Desk Mic (input)");
    EXPECT_EQ(mic["device_type"], "input");
    EXPECT_NEAR(mic["rms_level"].get<double>(), 0.5, 1e-6);
    EXPECT_NEAR(mic["peak_level"].get<double>(), 0.5, 1e-6);
    EXPECT_EQ(mic["is_active"], true);
    EXPECT_EQ(last["levels"][1]["rms_level"], 0.0);    // silent output: read, but nothing plays
    EXPECT_EQ(last["levels"][2]["is_active"], false);  // unknown device reads 0
    // The keys are collected in the order they are written, so a reordered field fails here too.
    std::vector<std::string> keys;
    for (auto it = mic.begin(); it != mic.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device_name", "device_type", "rms_level", "peak_level",
                                              "is_active"}));

    // A restart replaces the task: one stream of events, with the new names.
    ASSERT_TRUE(call("start_audio_level_monitoring", {{"deviceNames", Json::array()}}));
    // Drops events sent before or during the restart, so that only the new task's events are
    // counted.
    take_levels();
    std::this_thread::sleep_for(1000ms);
    auto after = take_levels();
    // The upper bound is what shows a leftover task: if one task gives at least 7 events a second,
    // two would give 14 or more, above 12.
    EXPECT_GE(after.size(), 7u);
    EXPECT_LE(after.size(), 12u);
    for (const auto& e : after) EXPECT_TRUE(e["levels"].empty());

    ASSERT_TRUE(call("stop_audio_level_monitoring"));
    EXPECT_FALSE(IS_MONITORING.load());
    // An event already on its way may still arrive after the stop, so it gets time to land and is
    // dropped. At the rate above, a task still running would send about two more in the 300 ms
    // that follow.
    std::this_thread::sleep_for(250ms);
    take_levels();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(take_levels().empty());
    EXPECT_EQ(platform->open_stream_count(), 0u);

    // Starting reports the missing audio system itself, rather than starting a monitor that reads
    // nothing.
    platform->set_available(false);
    auto down = call("start_audio_level_monitoring", {{"deviceNames", {"Desk Mic (input)"}}});
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "audio system unavailable");
}

TEST(AudioLevelUpdate, ShortestFloatText) {
    // Floats must be written with the fewest digits that read back as the same float. Widened to
    // double first, 0.0799f would print with a long tail of further digits.
    auto json = audio_level_update_json(5, {{"Mic", 0.0799f, 0.0799f * 1.2f, false}});
    EXPECT_EQ(json.dump(),
              R"({"timestamp":5,"levels":[{"device_name":"Mic","device_type":"input","rms_level":0.0799,)"
              R"("peak_level":0.09588,"is_active":false}]})");
}

}  // namespace
}  // namespace tavelo::audio
