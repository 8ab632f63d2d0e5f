// The sound around a recording in `tavelo --headless` changes on the test peers' PulseAudio. A headset
// becomes the default output and a tone plays there, then the headset goes away and another tone plays on
// the output that took its place: both tones are in audio.mp4, and the page was told of each move. A switch
// while the start is still getting ready is followed as well; an output chosen by name is left, kept or
// gone back to as the capture backend records. A lane
// that goes quiet (muted, at volume 0, suspended, muted before the start) while the other one carries a
// chirp is told to the page, cleared when its sound is back, and kept in metadata.json. Everything is
// driven by what the program reports.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <signal.h>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::ExtraSink;
using audio::testing::run_command;
using pipeline_test::decode_mono;
using pipeline_test::read_json;
using recording::testing::ChirpPlayer;
using recording::testing::LowLatencyReaders;
using recording::testing::write_chirp;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;
using Steady = std::chrono::steady_clock;

constexpr auto kEventGuard = 30s;  // a guard, not a speed check
constexpr auto kStopGuard = 120s;
constexpr double kToneSeconds = 3.0;
// Of each tone, at least this much must be in the file (its first blocks may meet the stream's opening).
constexpr double kToneKept = 2.5;

const Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"},
                         {"systemDeviceName", "Speakers (output)"},
                         {"meetingName", "Around the recording"}};
// The system lane on the default output, as the page starts it when no output was chosen.
const Json kOnTheDefault = {{"micDeviceName", "VirtualMic (input)"}, {"meetingName", "Around the recording"}};

std::optional<fs::path> meeting_folder(const AppFolders& folders) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
        if (entry.is_directory()) return entry.path();
    return std::nullopt;
}

// The first event from `from` on that `matches`, waiting for more as they come.
std::optional<Json> wait_for(HeadlessSession& session, std::size_t& from,
                             const std::function<bool(const Json&)>& matches) {
    for (const auto until = Steady::now() + kEventGuard; Steady::now() < until;) {
        for (; from < session.events().size(); ++from)
            if (matches(session.events()[from])) return session.events()[from++];
        session.next_message(200ms);
    }
    return std::nullopt;
}

auto event_on(const std::string& name, const std::string& lane) {
    return [name, lane](const Json& e) {
        return e["event"] == name && e["payload"].value("deviceType", "") == lane;
    };
}

// Seconds of `samples` (48 kHz) in 100 ms blocks whose sound is mostly a sine of `hz`.
double tone_seconds(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kBlock = 4800;
    double seconds = 0;
    for (std::size_t begin = 0; begin + kBlock <= samples.size(); begin += kBlock) {
        double energy = 0, re = 0, im = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const double x = samples[begin + i];
            const double phase = 2 * std::numbers::pi * hz * double(i) / 48000.0;
            energy += x * x;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
        }
        // A pure sine of amplitude a has energy n a²/2 and a correlation of magnitude n a / 2.
        const double tone = 2 * (re * re + im * im) / double(kBlock);
        if (energy / kBlock > 1e-4 && tone > 0.6 * energy) seconds += 0.1;
    }
    return seconds;
}

// A real microphone stays where it is whatever the outputs do; the peers' one is a player into micsink,
// which the server moves to a new default output when micsink was the default in between (the only sink
// left once the speakers are gone). An explicit move away and back gives the players their own sink.
bool pin_players_to(const std::string& sink) {
    const std::string players =
        "$(pactl list short sink-inputs | awk -v s=$(pactl list short sinks | awk '$2==\"" + sink +
        "\"{print $1}') '$2==s{print $1}')";
    for (const auto until = Steady::now() + kEventGuard; Steady::now() < until;
         std::this_thread::sleep_for(50ms)) {
        std::string out;
        if (run_command("echo " + players, &out) != 0) return false;
        if (out.find_first_of("0123456789") == std::string::npos) continue;
        return run_command("for i in " + players +
                           "; do pactl move-sink-input $i speakers && pactl move-sink-input $i " + sink +
                           " || exit 1; done") == 0;
    }
    return false;
}

class LaneFollowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("paplay", "parec", "pactl", "ffmpeg");
        fs::create_directories(folders.app_data() / "models");
        fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    }

    fs::path tone(double hz) {
        const auto wav = work.path() / ("tone-" + std::to_string(int(hz)) + ".wav");
        EXPECT_EQ(run_command("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                              ":sample_rate=48000:duration=" + std::to_string(kToneSeconds) +
                              "' -af volume=0.5 -ac 1 '" + wav.string() + "'"),
                  0);
        return wav;
    }

    // Plays to its end (paplay drains before it exits).
    static bool play(const fs::path& wav, const std::string& sink) {
        return run_command("paplay --device=" + sink + " '" + wav.string() + "' >/dev/null 2>&1") == 0;
    }

    static std::string default_sink() {
        std::string out;
        run_command("pactl get-default-sink", &out);
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        return out;
    }

    static bool start(HeadlessSession& session, const Json& args = kStartArgs) {
        auto started = session.call("start_recording_with_devices_and_meeting", args);
        const bool ok = started.contains("ok") && started["ok"].is_null();
        EXPECT_TRUE(ok) << started.dump();
        return ok && session.wait_event("recording-started", 5000ms);
    }

    fs::path stop(HeadlessSession& session) {
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        EXPECT_TRUE(stopped.contains("ok")) << stopped.dump();
        EXPECT_TRUE(session.wait_event("recording-stopped", 5000ms));
        EXPECT_EQ(session.finish(), 0);
        auto folder = meeting_folder(folders);
        EXPECT_TRUE(folder);
        return folder.value_or(fs::path());
    }

    AppFolders folders;
    TempDir work{"tavelo-lanes-"};
};

TEST_F(LaneFollowEndToEnd, TheSystemLaneFollowsTheDefaultOutputAndItsRemoval) {
    ExtraSink headset("headset", "Headset");
    ASSERT_TRUE(headset.loaded());
    const auto first_tone = tone(1000);
    const auto second_tone = tone(1500);
    LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor", "headset.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";

    HeadlessSession session(folders);
    ASSERT_TRUE(start(session, kOnTheDefault));
    std::size_t seen = 0;

    // A storm of device events (a volume slider: a hundred a second) moves nothing.
    ASSERT_EQ(
        run_command("for i in $(seq 50); do pactl set-sink-volume speakers 90% && pactl set-sink-volume "
                    "speakers 100% && pactl set-default-sink speakers || exit 1; done"),
        0);
    // Plugging a headset in makes it the default output.
    const auto switched_at = Steady::now();
    ASSERT_EQ(run_command("pactl set-default-sink headset"), 0);
    const auto switched = wait_for(session, seen, event_on("recording-device-switched", "System"));
    ASSERT_TRUE(switched) << "the page was not told that the system audio moved";
    std::printf("the system lane followed the new default in %.3f s\n",
                std::chrono::duration<double>(Steady::now() - switched_at).count());
    EXPECT_EQ(switched->at("payload").dump(),
              R"j({"deviceType":"System","deviceName":"Headset","reopened":true,"otherLaneRecording":true,)j"
              R"j("previousDeviceName":"Speakers"})j");
    ASSERT_TRUE(play(first_tone, "headset"));

    // The headset goes away: the sound server picks another default, and the lane goes there.
    const auto removed_at = Steady::now();
    ASSERT_TRUE(headset.remove());
    const auto returned = wait_for(session, seen, event_on("recording-device-returned", "System"));
    ASSERT_TRUE(returned) << "the page was not told where the system audio is back from";
    std::printf("the system lane was back on the next default %.3f s after the removal\n",
                std::chrono::duration<double>(Steady::now() - removed_at).count());
    const std::string now_default = default_sink();
    const std::string description = now_default == "speakers" ? "Speakers" : "MicFeed";
    EXPECT_EQ(returned->at("payload").dump(), R"j({"deviceType":"System","deviceName":")j" + description +
                                                  R"j(","reopened":true,"otherLaneRecording":true})j");
    ASSERT_TRUE(play(second_tone, now_default));

    const auto folder = stop(session);
    // One move each, whatever else the sound server said.
    for (const char* name : {"recording-device-switched", "recording-device-returned"})
        EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(), event_on(name, "System")),
                  1)
            << name;
    const auto samples = decode_mono(folder / "audio.mp4");
    const double first = tone_seconds(samples, 1000), second = tone_seconds(samples, 1500);
    std::printf(
        "in audio.mp4: %.1f of %.1f s of the tone on the new default, %.1f s of the one after its "
        "removal\n",
        first, kToneSeconds, second);
    EXPECT_GE(first, kToneKept) << "what played on the new default output is missing";
    EXPECT_GE(second, kToneKept) << "what played after the default output's removal is missing";
}

// The speakers go away and a narrow headset (16 kHz, one channel) takes their place while the microphone
// carries a faint noise floor and speech and nothing plays on the headset: the system lane is told back on
// the headset once, and neither lane is told quiet, nor sounding, nor kept in quiet_intervals.
TEST_F(LaneFollowEndToEnd, AnOutputLostToANarrowHeadsetLeavesBothLanesTheirOwn) {
    const auto voice = work.path() / "voice.wav";
    ASSERT_EQ(
        run_command("ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=a=0.003:d=40:r=48000' -f lavfi -i "
                    "'sine=frequency=300:sample_rate=48000:duration=40' -filter_complex "
                    "'[1]volume=0.3,apulsator=hz=0.5[s];[0][s]amix=inputs=2:normalize=0' -ac 1 '" +
                    voice.string() + "'"),
        0);
    LowLatencyReaders readers(work.path(), {"micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    ChirpPlayer to_microphone(voice, "micsink");
    ASSERT_TRUE(to_microphone.playing());
    ASSERT_TRUE(pin_players_to("micsink"));

    HeadlessSession session(folders);
    ASSERT_TRUE(start(session));
    std::size_t seen = 0;
    std::this_thread::sleep_for(6s);
    ASSERT_EQ(
        run_command("pactl unload-module $(pactl list short modules | awk '/sink_name=speakers /{print $1}') "
                    "&& pactl load-module module-null-sink sink_name=hall_hfp rate=16000 channels=1 "
                    "sink_properties=device.description=Hall_HFP >/dev/null && pactl set-default-sink "
                    "hall_hfp"),
        0);
    const auto returned = wait_for(session, seen, event_on("recording-device-returned", "System"));
    ASSERT_TRUE(returned) << "the page was not told where the system audio is back from";
    EXPECT_EQ(returned->at("payload").value("deviceName", ""), "Hall_HFP") << returned->dump();
    // Longer than a lane takes to be told quiet.
    std::this_thread::sleep_for(10s);

    const auto folder = stop(session);
    for (const auto& e : session.events())
        if (std::string(e.value("event", "")).starts_with("recording-"))
            std::printf("%s\n", e.dump().c_str());
    for (const char* name : {"recording-lane-quiet", "recording-lane-sound"})
        EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                                [&](const Json& e) { return e["event"] == name; }),
                  0)
            << name;
    EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                            event_on("recording-device-returned", "System")),
              1);
    const auto metadata = read_json(folder / "metadata.json");
    for (const auto& interval : metadata.value("quiet_intervals", Json::array()))
        EXPECT_NE(interval["lane"], "Microphone") << metadata.dump();
}

// A headset is the default output and flips to its narrow call profile (16 kHz, one channel) and back, as a
// call app makes it: each flip gives the output another sink under the same name, with no other default in
// between. Each time the system lane records again it is told once, naming the headset, and no lane is
// told quiet.
TEST_F(LaneFollowEndToEnd, AHeadsetsProfileFlipAndBackAreEachToldOnce) {
    LowLatencyReaders readers(work.path(), {"micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    const auto voice = work.path() / "voice.wav";
    ASSERT_TRUE(write_chirp(voice, 60));
    ChirpPlayer to_microphone(voice, "micsink");
    ASSERT_TRUE(to_microphone.playing());
    ASSERT_TRUE(pin_players_to("micsink"));
    // The headset's profile: its sink is replaced by one of the other format under the same description.
    const auto profile = [](const std::string& from, const std::string& to, const std::string& format) {
        return run_command("m=$(pactl list short modules | awk '/sink_name=" + from +
                           " /{print $1}') && pactl unload-module $m && pactl load-module module-null-sink "
                           "sink_name=" +
                           to + " " + format + " sink_properties=device.description=Hall >/dev/null && " +
                           "pactl set-default-sink " + to) == 0;
    };

    HeadlessSession session(folders);
    ASSERT_TRUE(start(session, kOnTheDefault));
    std::size_t seen = 0;
    // The headset is plugged in: the system lane follows it.
    ASSERT_EQ(
        run_command("pactl load-module module-null-sink sink_name=hall_a2dp rate=48000 "
                    "sink_properties=device.description=Hall >/dev/null && pactl set-default-sink hall_a2dp"),
        0);
    ASSERT_TRUE(wait_for(session, seen, event_on("recording-device-switched", "System")))
        << "the system lane did not follow the headset";
    for (const auto& [from, to, format] : {std::tuple{"hall_a2dp", "hall_hfp", "rate=16000 channels=1"},
                                           std::tuple{"hall_hfp", "hall_a2dp", "rate=48000"}}) {
        SCOPED_TRACE(to);
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(profile(from, to, format));
        const auto back = wait_for(session, seen, event_on("recording-device-returned", "System"));
        ASSERT_TRUE(back) << "the page was not told that the system audio records again";
        EXPECT_EQ(
            back->at("payload").dump(),
            R"j({"deviceType":"System","deviceName":"Hall","reopened":true,"otherLaneRecording":true})j");
    }
    std::this_thread::sleep_for(3s);

    stop(session);
    EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                            event_on("recording-device-returned", "System")),
              2);
    EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                            [](const Json& e) { return e["event"] == "recording-lane-quiet"; }),
              0);
}

// Whether each 100 ms block of `samples` (48 kHz) holds a sine of `hz` among whatever else plays.
std::vector<bool> tone_blocks(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kBlock = 4800;
    std::vector<bool> blocks;
    for (std::size_t begin = 0; begin + kBlock <= samples.size(); begin += kBlock) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const double phase = 2 * std::numbers::pi * hz * double(i) / 48000.0;
            re += samples[begin + i] * std::cos(phase);
            im += samples[begin + i] * std::sin(phase);
        }
        // Amplitude of the sine in the block; the played one has 0.2.
        blocks.push_back(2 * std::sqrt(re * re + im * im) / double(kBlock) > 0.05);
    }
    return blocks;
}

// The program stands still 20 s while a tone plays on the speakers and another into the microphone, more
// than the sound server keeps of the microphone: no lane is told quiet for it, and each stretch a lane lost
// is kept in quiet_intervals as "stalled" with the bounds the file shows, and told once after the fact when
// longer than five seconds.
TEST_F(LaneFollowEndToEnd, AStallIsKeptWithWhatItCostEachLane) {
    const std::map<std::string, int> tone_of{{"System", 1000}, {"Microphone", 300}};
    for (const auto& [lane, hz] : tone_of)
        ASSERT_EQ(run_command("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                              ":sample_rate=48000:duration=60' -af volume=0.2828 -ac 1 '" +
                              (work.path() / (lane + ".wav")).string() + "'"),
                  0);
    LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    ChirpPlayer on_speakers(work.path() / "System.wav", "speakers");
    ChirpPlayer to_microphone(work.path() / "Microphone.wav", "micsink");
    ASSERT_TRUE(on_speakers.playing() && to_microphone.playing());

    HeadlessSession session(folders);
    ASSERT_TRUE(start(session));
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(kill(session.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(20s);
    ASSERT_EQ(kill(session.pid(), SIGCONT), 0);
    std::size_t seen = 0;
    ASSERT_TRUE(wait_for(session, seen, [](const Json& e) { return e["event"] == "recording-lane-gap"; }))
        << "the page was not told what the stall cost";
    std::this_thread::sleep_for(3s);

    const auto folder = stop(session);
    EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                            [](const Json& e) { return e["event"] == "recording-lane-quiet"; }),
              0)
        << "no lane was quiet: the program stood still";
    const auto metadata = read_json(folder / "metadata.json");
    std::printf("kept: %s\n", metadata.value("quiet_intervals", Json::array()).dump().c_str());
    const auto samples = decode_mono(folder / "audio.mp4");
    std::size_t stalled = 0;
    for (const auto& interval : metadata.value("quiet_intervals", Json::array())) {
        EXPECT_EQ(interval["cause"], "stalled") << interval.dump();
        const double start = interval["start_seconds"].get<double>(),
                     end = interval["end_seconds"].get<double>();
        const auto told = std::count_if(session.events().begin(), session.events().end(), [&](const Json& e) {
            return e["event"] == "recording-lane-gap" && e["payload"]["deviceType"] == interval["lane"] &&
                   std::abs(e["payload"]["sinceSeconds"].get<double>() - start) < 1e-6 &&
                   std::abs(e["payload"]["endSeconds"].get<double>() - end) < 1e-6;
        });
        EXPECT_EQ(told, end - start > 5.0 ? 1 : 0) << interval.dump();
        ++stalled;
        // The file holds the lane's tone up to the stretch, none inside it, and the tone again after it.
        const auto tone = tone_blocks(samples, tone_of.at(interval["lane"].get<std::string>()));
        const auto block = [](double seconds) { return static_cast<std::size_t>(seconds * 10); };
        ASSERT_LT(block(end + 0.5), tone.size());
        EXPECT_TRUE(tone[block(start - 0.3)]) << interval.dump();
        EXPECT_TRUE(tone[block(end + 0.3)]) << interval.dump();
        for (auto b = block(start + 0.2); b < block(end - 0.2); ++b)
            EXPECT_FALSE(tone[b]) << "the tone at " << b / 10.0 << " s lies inside " << interval.dump();
    }
    EXPECT_GE(stalled, 1u) << "twenty seconds are more than the server keeps of the microphone";
}

// The default output switched to a headset while the start is held where a model load keeps it (the watch
// looks once more as the recording is published): the lane on the default follows it, and a tone played on
// the headset is in the file.
TEST_F(LaneFollowEndToEnd, TheDefaultOutputIsFollowedFromTheStartCall) {
    const auto tone_wav = tone(1000);
    ExtraSink headset("headset", "Headset");
    ASSERT_TRUE(headset.loaded());
    LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor", "headset.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    const auto hold = work.path() / "hold-start";
    std::ofstream(hold).put('1');
    HeadlessSession session(folders, {{"TAVELO_TEST_HOOKS", "1"}, {"TAVELO_TEST_HOLD_START", hold.string()}});
    const int start_call = session.send("start_recording_with_devices_and_meeting", kOnTheDefault);
    ASSERT_TRUE(session.wait_event("test-start-held", 60000ms)) << "the start never began";
    ASSERT_EQ(run_command("pactl set-default-sink headset"), 0);
    fs::remove(hold);
    EXPECT_EQ(session.reply(start_call)["ok"], nullptr);
    ASSERT_TRUE(session.wait_event("recording-started", 30000ms));
    const auto published_at = Steady::now();
    std::size_t seen = 0;
    const auto switched = wait_for(session, seen, event_on("recording-device-switched", "System"));
    ASSERT_TRUE(switched) << "the switch made during the start was never followed";
    std::printf("followed %.3f s after the recording was published\n",
                std::chrono::duration<double>(Steady::now() - published_at).count());
    EXPECT_EQ(switched->at("payload").dump(),
              R"j({"deviceType":"System","deviceName":"Headset","reopened":true,)j"
              R"j("otherLaneRecording":true,"previousDeviceName":"Speakers"})j");
    ASSERT_TRUE(play(tone_wav, "headset"));
    const auto folder = stop(session);
    ASSERT_EQ(run_command("pactl set-default-sink speakers"), 0);
    EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                            event_on("recording-device-switched", "System")),
              1);
    const double kept = tone_seconds(decode_mono(folder / "audio.mp4"), 1000);
    std::printf("%.1f of %.1f s of the tone on the headset in audio.mp4\n", kept, kToneSeconds);
    EXPECT_GE(kept, kToneKept) << "what played where the lane should be is missing";
}

// A recording started on an output chosen by name (the person's preferred speakers, the default then).
struct NamedOutput {
    const char* backend;  // the recording preference
    bool follows_default;
};

void PrintTo(const NamedOutput& named, std::ostream* os) { *os << named.backend; }

class NamedOutputEndToEnd : public LaneFollowEndToEnd, public ::testing::WithParamInterface<NamedOutput> {
protected:
    // The lane's moves as the page heard them: "switched Headset (from Hall_Speakers)", "returned MicFeed".
    static std::vector<std::string> moves(const HeadlessSession& session) {
        std::vector<std::string> out;
        for (const auto& e : session.events()) {
            const std::string name = e.value("event", "");
            if (name != "recording-device-switched" && name != "recording-device-returned") continue;
            const auto& p = e["payload"];
            std::string move = (name == "recording-device-switched" ? "switched " : "returned ") +
                               p.value("deviceName", "") +
                               (p.value("reopened", false) ? "" : " (not reopened)");
            if (p.contains("previousDeviceName"))
                move += " (from " + p["previousDeviceName"].get<std::string>() + ")";
            out.push_back(move);
        }
        return out;
    }
};

// The default output switches to a headset and back, then the named speakers go away and come back as the
// default; a tone plays at each step, and the file holds what the backend records: with the process tap
// (coreaudio) what the computer plays, on the default wherever that is; with the device input
// (screencapturekit) the named speakers while they are there, and the default only while they are gone.
// Each move of the lane is told, naming the device now feeding it.
TEST_P(NamedOutputEndToEnd, TheSystemLaneRecordsWhatItsBackendTakes) {
    const auto& c = GetParam();
    auto hall = std::make_unique<ExtraSink>("hall", "Hall_Speakers");
    ExtraSink headset("headset", "Headset");
    ASSERT_TRUE(hall->loaded() && headset.loaded());
    ASSERT_EQ(run_command("pactl set-default-sink hall"), 0);
    struct Step {
        double hz;
        std::string sink;
    };
    const Step on_headset{1000, "headset"}, on_named_aside{700, "hall"}, on_fallback{1500, ""},
        on_named_back{2000, "hall"};
    const LowLatencyReaders readers(
        work.path(), {"hall.monitor", "headset.monitor", "speakers.monitor", "micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";

    HeadlessSession session(folders);
    const auto chosen = session.call("set_audio_backend", {{"backend", c.backend}});
    ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
    ASSERT_TRUE(start(session, {{"micDeviceName", "VirtualMic (input)"},
                                {"systemDeviceName", "Hall_Speakers (output)"},
                                {"meetingName", "Named output"}}));
    std::size_t seen = 0;
    const auto switched_to = [&](const std::string& device) {
        return wait_for(session, seen, [device](const Json& e) {
            return event_on("recording-device-switched", "System")(e) && e["payload"]["deviceName"] == device;
        });
    };
    const auto returned_to = [&](const std::string& device) {
        return wait_for(session, seen, [device](const Json& e) {
            return event_on("recording-device-returned", "System")(e) && e["payload"]["deviceName"] == device;
        });
    };

    // The headset becomes the default: the servers move every player there.
    ASSERT_EQ(run_command("pactl set-default-sink headset"), 0);
    if (c.follows_default) {
        EXPECT_TRUE(switched_to("Headset")) << "the lane did not follow the headset";
    }
    ASSERT_TRUE(play(tone(on_headset.hz), on_headset.sink));
    ASSERT_TRUE(play(tone(on_named_aside.hz), on_named_aside.sink));
    ASSERT_EQ(run_command("pactl set-default-sink hall"), 0);
    if (c.follows_default) {
        EXPECT_TRUE(switched_to("Hall_Speakers")) << "the lane did not follow back";
    }
    ASSERT_TRUE(headset.remove());

    // The named speakers go away: the lane goes where the server puts the default meanwhile.
    const auto removed_at = Steady::now();
    ASSERT_TRUE(hall->remove());
    std::string fallback = default_sink();
    for (const auto until = Steady::now() + kEventGuard;
         (fallback.empty() || fallback == "hall") && Steady::now() < until; fallback = default_sink())
        std::this_thread::sleep_for(50ms);
    const std::string fallback_name = fallback == "speakers" ? "Speakers" : "MicFeed";
    EXPECT_TRUE(returned_to(fallback_name))
        << "the lane did not go to the default while the speakers were gone";
    std::printf("%s: on %s %.3f s after the speakers went away\n", c.backend, fallback_name.c_str(),
                std::chrono::duration<double>(Steady::now() - removed_at).count());
    ASSERT_TRUE(play(tone(on_fallback.hz), fallback));

    // They come back as the default.
    const auto back_at = Steady::now();
    hall = std::make_unique<ExtraSink>("hall", "Hall_Speakers");
    ASSERT_TRUE(hall->loaded());
    ASSERT_EQ(run_command("pactl set-default-sink hall"), 0);
    if (c.follows_default) {
        EXPECT_TRUE(switched_to("Hall_Speakers")) << "the lane did not follow the speakers back";
    } else {
        EXPECT_TRUE(returned_to("Hall_Speakers")) << "the lane did not go back to the speakers";
    }
    std::printf("%s: back on Hall_Speakers %.3f s after they came back\n", c.backend,
                std::chrono::duration<double>(Steady::now() - back_at).count());
    // Beside the first readers: a program that stops recording from an input would end the recording.
    const LowLatencyReaders back_readers(work.path(), {"hall.monitor"});
    ASSERT_TRUE(back_readers.ready());
    ASSERT_TRUE(play(tone(on_named_back.hz), on_named_back.sink));

    const auto folder = stop(session);
    ASSERT_EQ(run_command("pactl set-default-sink speakers"), 0);
    const auto told = moves(session);
    for (const auto& move : told) std::printf("%s: %s\n", c.backend, move.c_str());
    const std::vector<std::string> expected =
        c.follows_default
            ? std::vector<std::string>{"switched Headset (from Hall_Speakers)",
                                       "switched Hall_Speakers (from Headset)", "returned " + fallback_name,
                                       "switched Hall_Speakers (from " + fallback_name + ")"}
            : std::vector<std::string>{"returned " + fallback_name, "returned Hall_Speakers"};
    EXPECT_EQ(told, expected);
    const auto samples = decode_mono(folder / "audio.mp4");
    for (const auto& [step, recorded] :
         {std::pair{on_headset, c.follows_default}, std::pair{on_named_aside, !c.follows_default},
          std::pair{on_fallback, true}, std::pair{on_named_back, true}}) {
        const double kept = tone_seconds(samples, step.hz);
        std::printf("%s: %.1f of %.1f s of the %.0f Hz tone (on %s) in audio.mp4\n", c.backend, kept,
                    kToneSeconds, step.hz, step.sink.empty() ? fallback.c_str() : step.sink.c_str());
        if (recorded) {
            EXPECT_GE(kept, kToneKept) << step.hz << " Hz is missing";
        } else {
            EXPECT_LT(kept, 0.5) << step.hz << " Hz played where this backend does not record";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, NamedOutputEndToEnd,
                         ::testing::Values(NamedOutput{"coreaudio", true},
                                           NamedOutput{"screencapturekit", false}),
                         [](const auto& info) { return std::string(info.param.backend); });

// One way a lane goes quiet and comes back, done with pactl.
struct Quieting {
    const char* name;
    const char* lane;  // "Microphone" / "System"
    const char* quiet;
    const char* back;
    const char* cause;
    bool before_start = false;
};

void PrintTo(const Quieting& quieting, std::ostream* os) { *os << quieting.name; }

class LaneQuietEndToEnd : public LaneFollowEndToEnd, public ::testing::WithParamInterface<Quieting> {};

TEST_P(LaneQuietEndToEnd, IsToldClearedAndKeptInTheMetadata) {
    const auto& q = GetParam();
    const auto chirp = work.path() / "chirp.wav";
    ASSERT_TRUE(write_chirp(chirp, 120));
    LowLatencyReaders readers(work.path(), {"speakers.monitor", "micsink.monitor"});
    ASSERT_TRUE(readers.ready()) << "the sound server's monitors deliver nothing";
    // Both lanes carry sound: the chirp plays into the microphone and on the speakers.
    ChirpPlayer to_microphone(chirp, "micsink");
    ChirpPlayer on_speakers(chirp, "speakers");
    ASSERT_TRUE(to_microphone.playing() && on_speakers.playing());

    if (q.before_start) {
        ASSERT_EQ(run_command(q.quiet), 0);
    }
    HeadlessSession session(folders);
    ASSERT_TRUE(start(session));
    std::size_t seen = 0;
    const auto quiet_at = Steady::now();
    if (!q.before_start) {
        ASSERT_EQ(run_command(q.quiet), 0);
    }

    const auto quiet = wait_for(session, seen, event_on("recording-lane-quiet", q.lane));
    ASSERT_TRUE(quiet) << "the page was not told that the lane went quiet";
    std::printf("%s: told %.3f s after the lane went quiet\n", q.name,
                std::chrono::duration<double>(Steady::now() - quiet_at).count());
    EXPECT_EQ(quiet->at("payload").value("cause", ""), q.cause) << quiet->dump();
    ASSERT_EQ(run_command(q.back), 0);
    const auto back = wait_for(session, seen, event_on("recording-lane-sound", q.lane));
    ASSERT_TRUE(back) << "the notice was not cleared when the sound came back";

    const auto folder = stop(session);
    const auto metadata = read_json(folder / "metadata.json");
    ASSERT_TRUE(metadata.contains("quiet_intervals")) << metadata.dump();
    std::size_t intervals = 0;
    for (const auto& interval : metadata["quiet_intervals"]) {
        EXPECT_EQ(interval["lane"], q.lane)
            << "the other lane carried the chirp throughout: " << metadata.dump();
        if (interval["lane"] != q.lane) continue;
        ++intervals;
        EXPECT_EQ(interval["cause"], q.cause);
        ASSERT_TRUE(interval["end_seconds"].is_number()) << interval.dump();
        // Told only after five seconds of quiet, so the stretch is at least about that long.
        EXPECT_GT(interval["end_seconds"].get<double>() - interval["start_seconds"].get<double>(), 4.0)
            << interval.dump();
        // The notice tells when the last block came; a lane without blocks keeps where its audio ends on
        // the timeline, a moment apart.
        EXPECT_NEAR(interval["start_seconds"].get<double>(),
                    quiet->at("payload")["sinceSeconds"].get<double>(), 0.25);
    }
    EXPECT_EQ(intervals, 1u) << metadata.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Quietings, LaneQuietEndToEnd,
    ::testing::Values(Quieting{"MicrophoneMuted", "Microphone", "pactl set-source-mute mic 1",
                               "pactl set-source-mute mic 0", "muted"},
                      Quieting{"MicrophoneAtVolumeZero", "Microphone", "pactl set-source-volume mic 0",
                               "pactl set-source-volume mic 100%", "muted"},
                      Quieting{"MicrophoneSuspended", "Microphone", "pactl suspend-source mic 1",
                               "pactl suspend-source mic 0", "suspended"},
                      Quieting{"SpeakersSuspended", "System", "pactl suspend-sink speakers 1",
                               "pactl suspend-sink speakers 0", "suspended"},
                      Quieting{"MicrophoneMutedBeforeTheStart", "Microphone", "pactl set-source-mute mic 1",
                               "pactl set-source-mute mic 0", "muted", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::recording
