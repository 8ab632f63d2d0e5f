// The timeline of a recording in `tavelo --headless` on the test peers' PulseAudio when a lane goes away
// and comes back: clicks of one tone play into the virtual microphone and of another on the speakers, a
// click every half second on each; whatever happens between, every click of a lane sits in audio.mp4 at
// its own moment (the same place in the half second), the two lanes keep the offset they had, and the
// file is as long as the recording was on the test's clock.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using tavelo::util::Json;

namespace tavelo::recording::timeline_test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::run_command;
using audio::testing::VirtualMicPlug;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using pipeline_test::read_json;
using tavelo::recording::testing::ChirpPlayer;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::LowLatencyReaders;
using tavelo::recording::testing::RoundEngine;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

constexpr double kRate = 48000;
constexpr double kPeriod = 0.5;  // seconds between two clicks of a lane
constexpr double kMicHz = 700, kSystemHz = 2500;
constexpr int kClickSeconds = 60;
constexpr double kAlignBound = 0.020;
constexpr double kFileLengthBound = 0.2;
constexpr auto kBefore = 3s, kAfter = 3s;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
const Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"},
                         {"systemDeviceName", "Speakers (output)"},
                         {"meetingName", "Timeline"}};

bool write_clicks(const fs::path& wav, double hz) {
    // 20 ms of the tone at the start of every half second.
    const std::string expr =
        "0.5*sin(2*PI*" + std::to_string(hz) + "*t)*lt(mod(t\\," + std::to_string(kPeriod) + ")\\,0.02)";
    return run_command("ffmpeg -v error -f lavfi -i \"aevalsrc=" + expr + ":s=48000:d=" +
                       std::to_string(kClickSeconds) + "\" -c:a pcm_s16le -y '" + wav.string() + "'") == 0;
}

// Where the clicks of one tone begin in the file, in seconds: the tone's level in 2.5 ms frames (Goertzel)
// rising past a fifth of its loudest after at least 0.2 s below.
std::vector<double> click_onsets(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kFrame = 120;
    std::vector<double> level;
    const double w = 2 * M_PI * hz / kRate;
    for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double s = samples[at + i] + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        level.push_back(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
    }
    const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    std::vector<double> onsets;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] > loudest / 5 && quiet >= 80) onsets.push_back(double(i * kFrame) / kRate);
        quiet = level[i] > loudest / 5 ? 0 : quiet + 1;
    }
    return onsets;
}

// A lane's clicks: the place of each in its half second, against the first, wrapped to ±kPeriod/2.
struct Lane {
    std::vector<double> onsets;
    std::vector<double> places;
    double longest_gap = 0;  // the longest stretch without a click, less one period
};

Lane read_lane(const std::vector<float>& samples, double hz) {
    Lane lane;
    lane.onsets = click_onsets(samples, hz);
    for (std::size_t i = 0; i < lane.onsets.size(); ++i) {
        double d = std::fmod(lane.onsets[i] - lane.onsets[0], kPeriod);
        if (d > kPeriod / 2) d -= kPeriod;
        if (d < -kPeriod / 2) d += kPeriod;
        lane.places.push_back(d);
        if (i > 0)
            lane.longest_gap = std::max(lane.longest_gap, lane.onsets[i] - lane.onsets[i - 1] - kPeriod);
    }
    return lane;
}

double spread(const std::vector<double>& places) {
    if (places.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(places.begin(), places.end());
    return *hi - *lo;
}

// The offset of the system lane's clicks against the microphone's, from the clicks between `from` and `to`.
std::optional<double> lane_offset(const Lane& mic, const Lane& system, double from, double to) {
    std::vector<double> offsets;
    for (double m : mic.onsets) {
        if (m < from || m > to) continue;
        for (double s : system.onsets)
            if (s >= m - kPeriod / 2 && s < m + kPeriod / 2) offsets.push_back(s - m);
    }
    if (offsets.empty()) return std::nullopt;
    std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

struct Players {
    Players(const fs::path& mic_wav, const fs::path& system_wav)
        : mic(mic_wav, "micsink"), system(system_wav, "speakers") {}
    ChirpPlayer mic, system;
};

class RecordingTimelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::load_peers_env()) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
        if (run_command("command -v paplay >/dev/null && command -v parec >/dev/null && command -v ffmpeg "
                        ">/dev/null && command -v pactl >/dev/null") != 0)
            GTEST_SKIP() << "paplay, parec, pactl and ffmpeg are needed";
        mic_wav = work.path() / "mic-clicks.wav";
        system_wav = work.path() / "system-clicks.wav";
        ASSERT_TRUE(write_clicks(mic_wav, kMicHz));
        ASSERT_TRUE(write_clicks(system_wav, kSystemHz));
        readers.emplace(work.path(), std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
        ASSERT_TRUE(readers->ready()) << "the sound server's monitors deliver nothing";
    }

    TempDir work{"tavelo-timeline-"};
    fs::path mic_wav, system_wav;
    std::optional<LowLatencyReaders> readers;
};

TEST_F(RecordingTimelineEndToEnd, AGapOfAnyCauseIsKeptAsTimeAndTheLanesStayAligned) {
    struct Case {
        const char* what;
        // Makes the gap and ends it; the session is the program's.
        std::function<bool(HeadlessSession&)> gap;
    };
    VirtualMicPlug plug;
    const Case cases[] = {
        {"the microphone removed and back",
         [&](HeadlessSession& session) {
             if (!plug.unplug()) return false;
             std::this_thread::sleep_for(2s);
             if (!plug.plug_back()) return false;
             // The program reopens the lane when it sees the device again.
             return session.wait_event("recording-device-returned", 15000ms).has_value();
         }},
        {"the microphone's source suspended",
         [](HeadlessSession&) {
             if (run_command("pactl suspend-source mic 1") != 0) return false;
             std::this_thread::sleep_for(2s);
             return run_command("pactl suspend-source mic 0") == 0;
         }},
        {"the program stopped and continued",
         [](HeadlessSession& session) {
             if (kill(session.pid(), SIGSTOP) != 0) return false;
             std::this_thread::sleep_for(3s);
             return kill(session.pid(), SIGCONT) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        install_model(folders, kTinyWhisper);
        HeadlessSession session(folders);
        ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
        double clock_seconds = 0;
        double gap_at = 0;
        {
            Players players(mic_wav, system_wav);
            ASSERT_TRUE(players.mic.playing() && players.system.playing());
            const auto sent = std::chrono::steady_clock::now();
            auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
            ASSERT_EQ(started["ok"], nullptr) << started.dump();
            std::this_thread::sleep_for(kBefore);
            gap_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            ASSERT_TRUE(c.gap(session));
            std::this_thread::sleep_for(kAfter);
            clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
            ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        }
        EXPECT_EQ(session.finish(), 0);

        const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
        ASSERT_TRUE(folder);
        const auto samples = decode_mono(*folder / "audio.mp4");
        const double length = probe_duration(*folder / "audio.mp4");
        const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
        const Lane mic = read_lane(samples, kMicHz);
        const Lane system = read_lane(samples, kSystemHz);
        ASSERT_GT(mic.onsets.size(), 4u);
        ASSERT_GT(system.onsets.size(), 4u);
        const auto before = lane_offset(mic, system, 0.0, gap_at - 0.5);
        const auto after = lane_offset(mic, system, length - double(kAfter.count()) + 0.5, length);
        ASSERT_TRUE(before && after);
        std::printf(
            "%s: file %.3f s, duration_seconds %.3f, clock %.3f s; longest gap mic %.3f s, system %.3f s; "
            "click places spread mic %.3f s, system %.3f s; lane offset %.3f s before, %.3f s after\n",
            c.what, length, duration, clock_seconds, mic.longest_gap, system.longest_gap, spread(mic.places),
            spread(system.places), *before, *after);
        EXPECT_LE(spread(mic.places), kAlignBound) << "a microphone click is off its moment";
        EXPECT_LE(spread(system.places), kAlignBound) << "a system click is off its moment";
        EXPECT_NEAR(*after, *before, kAlignBound) << "the lanes moved against each other";
        EXPECT_NEAR(length, duration, kFileLengthBound);
        // The recording began after the start was sent and ended before the stop's reply.
        EXPECT_LE(length, clock_seconds + kFileLengthBound);
        EXPECT_GE(length, clock_seconds - 0.5 - kFileLengthBound);
    }
}

}  // namespace
}  // namespace tavelo::recording::timeline_test
