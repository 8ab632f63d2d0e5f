// The room's commands through `tavelo --headless`, with and without a sound server.

#include "audio_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

using tavelo::util::Json;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;

// PULSE_SERVER names a socket path inside the test's own folder where nothing listens, so the
// session starts without a server. Each command must still answer, and the exit code of 0 shows
// that the session outlives the failures.
TEST(AudioCommandsHeadless, WithoutASoundServerTheAppStartsAndCommandsSaySo) {
    AppFolders folders;
    HeadlessSession session(folders,
                            {{"PULSE_SERVER", "unix:" + (folders.root.path() / "nothing").string()}});
    auto output = session.call("get_active_audio_output");
    // This command puts its own words before the reason, while the level monitoring below hands on
    // the bare reason.
    EXPECT_EQ(output.value("err", ""), "Failed to get audio output info: audio system unavailable")
        << output.dump();
    auto check = session.call("check_screen_recording_permission_command");
    // A missing server is an answer of false here, not an err.
    EXPECT_EQ(check["ok"], false) << check.dump();
    auto levels = session.call("start_audio_level_monitoring", {{"deviceNames", {"VirtualMic (input)"}}});
    EXPECT_EQ(levels.value("err", ""), "audio system unavailable") << levels.dump();
    EXPECT_EQ(session.finish(), 0);
}

TEST(AudioCommandsHeadless, WithThePeers) {
    // The peers' environment supplies the devices named below, so without it the test cannot run.
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    HeadlessSession session(folders);
    auto output = session.call("get_active_audio_output");
    // The reply is compared as dumped text, so the order of the keys counts as well as their
    // values.
    EXPECT_EQ(
        output["ok"].dump(),
        R"({"device_name":"Speakers","is_bluetooth":false,"sample_rate":48000,"device_type":"Speaker"})")
        << output.dump();
    EXPECT_EQ(session.call("check_screen_recording_permission_command")["ok"], true);
    EXPECT_EQ(session.call("request_screen_recording_permission_command")["ok"], nullptr);

    auto started = session.call("start_audio_level_monitoring", {{"deviceNames", {"VirtualMic (input)"}}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    auto event = session.wait_event("audio-levels", 3000ms);
    ASSERT_TRUE(event) << "no audio-levels event";
    const Json& payload = (*event)["payload"];
    // One device was asked for, so one level is due; the assertion also guards the index 0 below.
    ASSERT_EQ(payload["levels"].size(), 1u) << payload.dump();
    EXPECT_EQ(payload["levels"][0]["device_name"], "VirtualMic (input)");
    EXPECT_EQ(session.call("stop_audio_level_monitoring")["ok"], nullptr);
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavelo::audio
