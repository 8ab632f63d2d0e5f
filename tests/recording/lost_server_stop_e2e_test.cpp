// A recording in `tavelo --headless` on the test peers whose sound server goes away for good: each lane is
// told quiet for the server's sake, and kept so in metadata.json; the stop event, audio.mp4 and
// duration_seconds give one length, the recording's, though the lanes fell silent long before the stop.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using tavelo::util::Json;

namespace tavelo::recording::lost_server_test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::run_command;
using pipeline_test::probe_duration;
using pipeline_test::read_json;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::LowLatencyReaders;
using tavelo::recording::testing::RoundEngine;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

constexpr double kLengthBound = 0.2;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription
const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};

// The peers' sound server ended (SIGTERM); false when it would not go.
bool stop_sound_server() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    std::ifstream pid_file(fs::path(runtime) / "pulse" / "pid");
    pid_t pid = 0;
    if (!(pid_file >> pid) || pid <= 0 || kill(pid, SIGTERM) != 0) return false;
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    return kill(pid, 0) != 0;
}

// Whether `lane` was told quiet for the sound server's sake, waiting for it within a guard. Nothing plays
// into the peers' sinks here, so the microphone may have been told silent before.
bool told_server_gone(HeadlessSession& session, const std::string& lane) {
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until;) {
        for (const auto& event : session.events())
            if (event["event"] == "recording-lane-quiet" &&
                event["payload"].value("deviceType", "") == lane &&
                event["payload"].value("cause", "") == "server_gone")
                return true;
        session.next_message(200ms);
    }
    return false;
}

TEST(LostServerStopEndToEnd, TheStopEventGivesTheRecordingsLength) {
    if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("parec", "ffmpeg");
    TempDir work{"tavelo-lost-server-"};
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
    {
        LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor"});
        ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Lost server"}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(stop_sound_server());
        std::this_thread::sleep_for(5s);
        for (const char* lane : {"Microphone", "System"})
            EXPECT_TRUE(told_server_gone(session, lane))
                << "the " << lane << " lane was not told quiet for the server";
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    }
    const auto stopped_event = session.wait_event("recording-stopped", 5000ms);
    ASSERT_TRUE(stopped_event);
    EXPECT_EQ(session.finish(), 0);
    const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
    ASSERT_TRUE(folder) << "nothing was saved";
    const double length = probe_duration(*folder / "audio.mp4");
    const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    const double told = (*stopped_event)["payload"]["recording_time"].get<double>();
    std::printf(
        "the sound server gone 3 s in, the stop 5 s later: file %.3f s, duration_seconds %.3f, "
        "recording-stopped %.3f s\n",
        length, duration, told);
    EXPECT_GE(length, 7.5);
    const auto metadata = read_json(*folder / "metadata.json");
    std::set<std::string> quiet_lanes;
    for (const auto& interval : metadata.value("quiet_intervals", Json::array())) {
        EXPECT_NE(interval.value("cause", ""), "no_audio") << interval.dump();
        if (interval.value("cause", "") == "server_gone") quiet_lanes.insert(interval.value("lane", ""));
    }
    EXPECT_EQ(quiet_lanes, (std::set<std::string>{"Microphone", "System"})) << metadata.dump();
    EXPECT_NEAR(length, duration, kLengthBound);
    EXPECT_NEAR(told, length, kLengthBound) << "the stop event's length is not the file's";
}

}  // namespace
}  // namespace tavelo::recording::lost_server_test
