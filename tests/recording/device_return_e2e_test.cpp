// The microphone of a recording in `tavelo --headless` on the test peers' PulseAudio goes away and comes
// back, once and in quick flaps, while a chirp plays on the speakers and the microphone hears nothing: the
// system lane of audio.mp4 holds the chirp without a break, and the file all the capture delivered.
// The chirp's frequency rises with its own time, so every stretch of the file says which moment of the
// chirp it holds: audio that went missing shows as a jump of that moment against the file's time.
// A headset's microphone flips its profile while clicks play into it: the microphone records again within
// half a second of each flip, on PulseAudio and on PipeWire's server.

#include "audio_test_support.h"
#include "chirp_reading.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
namespace testing = audio::testing;
using namespace std::chrono_literals;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using pipeline_test::read_chirp;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

constexpr int kChirpSeconds = 90;
// The most of the system lane that may go missing, and how far the file's length may be from what the
// recording captured.
constexpr double kMissingBound = 0.05;
constexpr double kLengthBound = 0.2;
constexpr std::chrono::milliseconds kReturnGuard = 20s;
// The sound server's first blocks may come unevenly, and the mix pads a lane that starts late: the
// recording runs a while before the first unplug, and the check starts after the start-up, well before
// the first return.
constexpr std::chrono::milliseconds kBeforeUnplugging = 8s;
constexpr double kStartUpSkip = 5.0;

// One absence of the microphone: how long it is away, the rate it comes back at (0: its own), and how
// long the recording runs before the next absence.
struct Absence {
    std::chrono::milliseconds away;
    std::uint32_t rate_hz;
    std::chrono::milliseconds then;
};

struct Unplugging {
    const char* name;
    std::vector<Absence> absences;
};

void PrintTo(const Unplugging& unplugging, std::ostream* os) { *os << unplugging.name; }

std::size_t returns_in(const HeadlessSession& session) {
    return static_cast<std::size_t>(
        std::count_if(session.events().begin(), session.events().end(),
                      [](const Json& e) { return e["event"] == "recording-device-returned"; }));
}

class DeviceReturnEndToEnd : public ::testing::TestWithParam<Unplugging> {
protected:
    void SetUp() override {
        if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("paplay", "ffmpeg", "ffprobe");
        fs::create_directories(folders.app_data() / "models");
        fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
        chirp = folders.root.path() / "chirp.wav";
        ASSERT_TRUE(recording::testing::write_chirp(chirp, kChirpSeconds));
    }

    void TearDown() override {
        if (player > 0) kill(player, SIGTERM);
    }

    void play_chirp() {
        std::string out;
        ASSERT_EQ(
            run_command("paplay --device=speakers '" + chirp.string() + "' >/dev/null 2>&1 & echo $!", &out),
            0);
        player = std::atoi(out.c_str());
        ASSERT_GT(player, 0);
    }

    std::optional<fs::path> meeting_folder() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
            if (entry.is_directory()) return entry.path();
        return std::nullopt;
    }

    AppFolders folders;
    fs::path chirp;
    pid_t player = -1;
};

TEST_P(DeviceReturnEndToEnd, TheSystemLaneLosesNothingWhileTheMicrophoneComesBack) {
    play_chirp();
    HeadlessSession session(folders);
    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Comes back"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    std::this_thread::sleep_for(kBeforeUnplugging);

    testing::VirtualMicPlug mic_plug;
    std::size_t returns_before_last_unplug = 0;
    for (const auto& absence : GetParam().absences) {
        // Every event sent so far is read before the unplug.
        ASSERT_EQ(session.call("is_recording")["ok"], true);
        returns_before_last_unplug = returns_in(session);
        ASSERT_TRUE(mic_plug.unplug());
        std::this_thread::sleep_for(absence.away);
        ASSERT_TRUE(mic_plug.plug_back(absence.rate_hz));
        std::this_thread::sleep_for(absence.then);
    }
    // Its last return is reopened.
    for (auto until = std::chrono::steady_clock::now() + kReturnGuard;
         returns_in(session) == returns_before_last_unplug && std::chrono::steady_clock::now() < until;)
        session.next_message(200ms);
    ASSERT_GT(returns_in(session), returns_before_last_unplug) << "the microphone was not reopened";
    for (const auto& event : session.events()) {
        if (event["event"] != "recording-device-returned") continue;
        EXPECT_EQ(event["payload"].dump(),
                  R"j({"deviceType":"Microphone","deviceName":"VirtualMic","reopened":true,)j"
                  R"j("otherLaneRecording":true})j");
    }
    std::this_thread::sleep_for(4000ms);  // the reopened microphone records beside the chirp

    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
    ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    const auto stopped_event = session.wait_event("recording-stopped", 5000ms);
    ASSERT_TRUE(stopped_event);
    EXPECT_EQ(session.finish(), 0);
    const auto folder = meeting_folder();
    ASSERT_TRUE(folder);

    const double audio = probe_duration(*folder / "audio.mp4");
    const double active = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    const double received = (*stopped_event)["payload"]["recording_time"].get<double>();
    const auto reading = read_chirp(decode_mono(*folder / "audio.mp4"), kStartUpSkip);
    std::printf("%s: system lane missing %.3f s, silence put in %.3f s, over %zu blocks, %zu silent\n",
                GetParam().name, reading.missing, reading.inserted, reading.blocks, reading.silent);
    std::printf("audio.mp4 %.3f s, received %.3f s, duration %.3f s\n", audio, received, active);
    RecordProperty("missing_seconds", std::to_string(reading.missing));
    ASSERT_GT(reading.blocks, 30u) << "no chirp in audio.mp4";
    EXPECT_EQ(reading.silent, 0u) << "the chirp breaks off inside the system lane";
    EXPECT_LT(reading.missing, kMissingBound) << "system audio went missing";
    // The file holds all the capture delivered (the system lane, the longer one), within the recording's
    // active time; it is shorter than that by the start-up only (the start to the sound server's first
    // block).
    EXPECT_GT(audio, received - kLengthBound) << "audio " << audio << " s, received " << received << " s";
    EXPECT_LT(audio, active + kLengthBound) << "audio " << audio << " s, active " << active << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Unpluggings, DeviceReturnEndToEnd,
    ::testing::Values(Unplugging{"Once", {{5000ms, 0, 0ms}}},
                      // Three flaps in ten seconds; the second comes back at another rate.
                      Unplugging{"ThreeFlaps",
                                 {{1000ms, 0, 2500ms}, {1000ms, 44100, 2500ms}, {1000ms, 0, 0ms}}}),
    [](const auto& info) { return std::string(info.param.name); });

// How soon the microphone records again after a flip, and the longest the clicks are apart.
constexpr double kMicBackBound = 0.5;
constexpr double kLongestClickSpacing = 0.7;

class MicrophoneFlipEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("paplay", "parec", "pactl", "ffmpeg");
        fs::create_directories(folders.app_data() / "models");
        fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    }

    AppFolders folders;
    tavelo::testing::TempDir work{"tavelo-flip-"};
};

// A headset flips its microphone to its call profile (16 kHz, one channel) and back, twice, the new
// profile's source listed before the old one goes (PipeWire's server then ends the stream on the old one
// after it told of the new one), while clicks play into it. After each flip the microphone records again
// within half a second: the file misses no stretch of the clicks longer than that and their spacing, and
// keeps each stretch its lane lost as the device's, shorter than that. Each flip is told once as the
// microphone's return, and no lane is told quiet or told to have lost a stretch.
TEST_F(MicrophoneFlipEndToEnd, TheMicrophoneIsBackWithinHalfASecondOfEachFlip) {
    const auto clicks = work.path() / "clicks.wav";
    ASSERT_TRUE(recording::testing::write_clicks(clicks, recording::testing::kMicHz, 60));
    recording::testing::LowLatencyReaders readers(work.path(), {"micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    recording::testing::ChirpPlayer to_microphone(clicks, "micsink");
    ASSERT_TRUE(to_microphone.playing());

    HeadlessSession session(folders);
    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Flips"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    std::this_thread::sleep_for(4s);
    {
        testing::VirtualMicPlug plug;
        for (const std::uint32_t rate : {16000u, 0u, 16000u, 0u}) {
            SCOPED_TRACE(rate);
            ASSERT_EQ(session.call("is_recording")["ok"], true);  // every event sent so far is read
            const auto before = returns_in(session);
            ASSERT_TRUE(plug.flip(rate, 1));
            for (auto until = std::chrono::steady_clock::now() + kReturnGuard;
                 returns_in(session) == before && std::chrono::steady_clock::now() < until;)
                session.next_message(200ms);
            ASSERT_GT(returns_in(session), before) << "the microphone was not reopened";
            std::this_thread::sleep_for(3s);
        }
    }
    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
    ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    ASSERT_TRUE(session.wait_event("recording-stopped", 5000ms));
    EXPECT_EQ(session.finish(), 0);
    const auto folder = recording::testing::first_meeting_folder(folders);
    ASSERT_TRUE(folder);

    const auto mic =
        recording::testing::read_lane(decode_mono(*folder / "audio.mp4"), recording::testing::kMicHz);
    std::vector<double> lost;
    const Json metadata = read_json(*folder / "metadata.json");
    for (const Json& interval : metadata.value("quiet_intervals", Json::array()))
        if (interval["lane"] == "Microphone") {
            lost.push_back(interval["end_seconds"].get<double>() - interval["start_seconds"].get<double>());
            EXPECT_EQ(interval["cause"], "device_gone") << interval.dump();
        }
    std::printf("the microphone's clicks: %zu in the file, the longest stretch missing %.3f s; its lane lost",
                mic.onsets.size(), mic.longest_gap);
    for (double seconds : lost) std::printf(" %.3f s", seconds);
    std::printf("\n");
    RecordProperty("longest_missing_seconds", std::to_string(mic.longest_gap));
    EXPECT_GT(mic.onsets.size(), 20u) << "no clicks in the file";
    EXPECT_LE(mic.longest_gap, kMicBackBound + kLongestClickSpacing) << "the microphone was back late";
    EXPECT_LE(lost.size(), 4u);
    for (double seconds : lost) EXPECT_LE(seconds, kMicBackBound) << "the microphone was back late";
    std::size_t returns = 0;
    for (const auto& event : session.events()) {
        const std::string name = event.value("event", "");
        EXPECT_NE(name, "recording-lane-quiet") << event.dump();
        EXPECT_NE(name, "recording-lane-gap") << event.dump();
        if (name != "recording-device-returned") continue;
        ++returns;
        EXPECT_EQ(event["payload"].dump(),
                  R"j({"deviceType":"Microphone","deviceName":"VirtualMic","reopened":true,)j"
                  R"j("otherLaneRecording":true})j");
    }
    EXPECT_EQ(returns, 4u);
}

}  // namespace
}  // namespace tavelo::recording
