// A recording in `tavelo --headless` on the test peers whose program is stopped for 30 s, longer than the
// mix holds and than the sound server keeps of each stream, with clicks of one tone on the microphone and
// of another on the speakers. What the server kept of each lane comes at once after the stall; each lane's
// kept audio is one piece from the stall's start on, at its own moments, and the file is as long as the
// recording was.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

using tavelo::util::Json;

namespace tavelo::recording::long_stall_test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::run_command;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using pipeline_test::read_json;
using tavelo::recording::testing::ChirpPlayer;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::kMicHz;
using tavelo::recording::testing::kPeriod;
using tavelo::recording::testing::kSystemHz;
using tavelo::recording::testing::Lane;
using tavelo::recording::testing::LowLatencyReaders;
using tavelo::recording::testing::read_lane;
using tavelo::recording::testing::RoundEngine;
using tavelo::recording::testing::spread;
using tavelo::recording::testing::write_clicks;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

constexpr double kAlignBound = 0.020;
constexpr double kLengthBound = 0.2;
constexpr auto kBefore = 3s, kStall = 30s, kAfter = 3s;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription
const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};

// The stretches without a click longer than one period and a half, between the file's first and last
// click: where a lane holds no audio.
std::vector<std::pair<double, double>> holes(const Lane& lane) {
    std::vector<std::pair<double, double>> found;
    for (std::size_t i = 1; i < lane.onsets.size(); ++i)
        if (lane.onsets[i] - lane.onsets[i - 1] > 1.5 * kPeriod)
            found.emplace_back(lane.onsets[i - 1], lane.onsets[i]);
    return found;
}

TEST(LongStallEndToEnd, EachLanesKeptAudioIsOnePieceAtItsOwnMoments) {
    if (!audio::testing::load_peers_env()) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
    if (run_command("command -v paplay >/dev/null && command -v parec >/dev/null && command -v ffmpeg "
                    ">/dev/null") != 0)
        GTEST_SKIP() << "paplay, parec and ffmpeg are needed";
    TempDir work{"tavelo-long-stall-"};
    const fs::path mic_wav = work.path() / "mic-clicks.wav", system_wav = work.path() / "system-clicks.wav";
    ASSERT_TRUE(write_clicks(mic_wav, kMicHz, 90));
    ASSERT_TRUE(write_clicks(system_wav, kSystemHz, 90));
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
    double clock_seconds = 0;
    {
        LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor"});
        ChirpPlayer mic(mic_wav, "micsink"), system(system_wav, "speakers");
        ASSERT_TRUE(readers.ready() && mic.playing() && system.playing());
        // A null sink that was idle renders up to 2 s ahead for a while after playback starts.
        std::this_thread::sleep_for(2s);
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Long stall"}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        const auto replied = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kBefore);
        ASSERT_EQ(kill(session.pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(kStall);
        ASSERT_EQ(kill(session.pid(), SIGCONT), 0);
        std::this_thread::sleep_for(kAfter);
        clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    }
    EXPECT_EQ(session.finish(), 0);
    const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
    ASSERT_TRUE(folder);
    const auto samples = decode_mono(*folder / "audio.mp4");
    const double length = probe_duration(*folder / "audio.mp4");
    const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    const Lane lanes[] = {read_lane(samples, kMicHz), read_lane(samples, kSystemHz)};
    const char* names[] = {"microphone", "system"};
    std::printf("a 30 s stall: file %.3f s, duration_seconds %.3f, clock %.3f s\n", length, duration,
                clock_seconds);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        std::printf("  %s: %zu clicks, places spread %.3f s, holes:", names[i], lanes[i].onsets.size(),
                    spread(lanes[i].places));
        for (const auto& [from, to] : holes(lanes[i])) std::printf(" %.3f-%.3f", from, to);
        std::printf("\n");
        EXPECT_GT(lanes[i].onsets.size(), 8u);
        EXPECT_LE(spread(lanes[i].places), kAlignBound) << "a click is off its moment";
        // What the server kept runs on from the stall's start; only what it dropped is a hole.
        EXPECT_LE(holes(lanes[i]).size(), 1u) << "the lane's kept audio is broken up";
    }
    EXPECT_NEAR(length, duration, kLengthBound);
    EXPECT_GE(length, clock_seconds - kLengthBound);
}

}  // namespace
}  // namespace tavelo::recording::long_stall_test
