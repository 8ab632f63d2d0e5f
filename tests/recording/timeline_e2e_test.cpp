// The timeline of a recording in `tavelo --headless` on the test peers' PulseAudio when a lane goes away
// and comes back: clicks of one tone play into the virtual microphone and of another on the speakers, a
// click every half second on each; whatever happens between, every click of a lane sits in audio.mp4 at
// its own moment (the same place in the half second), the two lanes keep the offset they had, and the
// file is as long as the recording was on the test's clock.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
using audio::testing::ExtraSink;
using audio::testing::run_command;
using audio::testing::VirtualMicPlug;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using pipeline_test::read_json;
using tavelo::recording::testing::ChirpPlayer;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::kMicHz;
using tavelo::recording::testing::kPeriod;
using tavelo::recording::testing::kSystemHz;
using tavelo::recording::testing::Lane;
using tavelo::recording::testing::lane_offset;
using tavelo::recording::testing::LowLatencyReaders;
using tavelo::recording::testing::read_lane;
using tavelo::recording::testing::RoundEngine;
using tavelo::recording::testing::spread;
using tavelo::recording::testing::write_clicks;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

constexpr int kClickSeconds = 60;
constexpr double kAlignBound = 0.020;
constexpr double kFileLengthBound = 0.2;
constexpr auto kBefore = 3s, kAfter = 3s;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
// The system lane on the default output, so it follows a switch of the default.
const Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"}, {"meetingName", "Timeline"}};

// The clicks on both lanes, and readers that keep the peers' sinks at 10 ms blocks. Played again after
// the sound server came back, they start a whole number of periods after they first did, so each click
// keeps its moment whatever the server did.
class Peers {
public:
    Peers(fs::path dir, fs::path mic_wav, fs::path system_wav)
        : dir_(std::move(dir)), mic_wav_(std::move(mic_wav)), system_wav_(std::move(system_wav)) {
        start(std::chrono::steady_clock::now());
    }
    bool ready() const { return readers_->ready() && mic_->playing() && system_->playing(); }
    bool play_again() {
        mic_.reset();
        system_.reset();
        readers_.reset();
        readers_.emplace(dir_, std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
        const auto periods =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() / kPeriod;
        const auto at = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(std::ceil(periods + 1) * kPeriod));
        std::this_thread::sleep_until(at);
        start(at);
        return ready();
    }

private:
    void start(std::chrono::steady_clock::time_point at) {
        if (!readers_)
            readers_.emplace(dir_, std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
        if (started_ == std::chrono::steady_clock::time_point{}) started_ = at;
        mic_.emplace(mic_wav_, "micsink");
        system_.emplace(system_wav_, "speakers");
        // A null sink that was idle renders up to 2 s ahead for a while after playback starts, and a
        // reader that comes then gets its first block that late, whatever the reader: a sound card does
        // not, so the recording starts once that has passed.
        std::this_thread::sleep_for(2s);
    }
    fs::path dir_, mic_wav_, system_wav_;
    std::optional<LowLatencyReaders> readers_;
    std::optional<ChirpPlayer> mic_, system_;
    std::chrono::steady_clock::time_point started_{};
};

std::vector<std::string> nul_separated(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> parts;
    std::string part;
    while (std::getline(in, part, '\0')) parts.push_back(part);
    return parts;
}

std::optional<pid_t> sound_server_pid() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return std::nullopt;
    std::ifstream pid_file(fs::path(runtime) / "pulse" / "pid");
    pid_t pid = 0;
    if (!(pid_file >> pid) || pid <= 0) return std::nullopt;
    return pid;
}

bool ended(pid_t pid) {
    if (kill(pid, SIGTERM) != 0) return false;
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    return kill(pid, 0) != 0;
}

// The peers' sound server ended for good; false when it would not go.
bool stop_sound_server() {
    const auto pid = sound_server_pid();
    return pid && ended(*pid);
}

// The peers' sound server ended and, `away` later, started again as it ran: its own command line and
// environment (so the peers' stop still finds it), its default devices set again.
bool restart_sound_server(std::chrono::milliseconds away) {
    const auto pid = sound_server_pid();
    if (!pid) return false;
    const auto argv = nul_separated("/proc/" + std::to_string(*pid) + "/cmdline");
    const auto env = nul_separated("/proc/" + std::to_string(*pid) + "/environ");
    if (argv.empty() || !ended(*pid)) return false;
    std::this_thread::sleep_for(away);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return run_command("pactl set-default-sink speakers && pactl set-default-source mic") == 0;
}

class RecordingTimelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::load_peers_env()) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
        if (run_command("command -v paplay >/dev/null && command -v parec >/dev/null && command -v ffmpeg "
                        ">/dev/null && command -v pactl >/dev/null") != 0)
            GTEST_SKIP() << "paplay, parec, pactl and ffmpeg are needed";
        mic_wav = work.path() / "mic-clicks.wav";
        system_wav = work.path() / "system-clicks.wav";
        ASSERT_TRUE(write_clicks(mic_wav, kMicHz, kClickSeconds));
        ASSERT_TRUE(write_clicks(system_wav, kSystemHz, kClickSeconds));
    }

    TempDir work{"tavelo-timeline-"};
    fs::path mic_wav, system_wav;
};

TEST_F(RecordingTimelineEndToEnd, AGapOfAnyCauseIsKeptAsTimeAndTheLanesStayAligned) {
    struct Case {
        const char* what;
        // Makes the gap and ends it; the session is the program's.
        std::function<bool(HeadlessSession&, Peers&)> gap;
        // Whether each click must keep its moment across the gap. The players of a restarted server begin
        // again on sinks that render up to 2 s ahead at first, which moves both lanes' clicks alike by
        // tens to hundreds of ms, so across that gap only the lanes' offset and the file's length speak
        // to the program.
        bool same_moments = true;
        // How far the lanes' offset may move. The players of a restarted server start again one after the
        // other, so on a busy machine their own offset moves by a few tens of ms as well.
        double offset_bound = kAlignBound;
    };
    VirtualMicPlug plug;
    // A headset plugged in: it becomes the default output and the call's sound moves there.
    std::optional<ExtraSink> headset;
    std::optional<LowLatencyReaders> headset_reader;
    const Case cases[] = {
        {"the default output switched",
         [&](HeadlessSession& session, Peers&) {
             headset.emplace("headset", "Headset");
             headset_reader.emplace(work.path(), std::vector<std::string>{"headset.monitor"});
             if (!headset->loaded() || !headset_reader->ready()) return false;
             if (run_command("pactl set-default-sink headset") != 0) return false;
             if (!session.wait_event("recording-device-switched", 15000ms)) return false;
             // The speakers' player, the only stream on that sink, goes to the headset.
             return run_command(
                        "s=$(pactl list short sinks | awk '$2==\"speakers\"{print $1}') && "
                        "for i in $(pactl list short sink-inputs | awk -v s=\"$s\" '$2==s{print $1}'); "
                        "do pactl move-sink-input \"$i\" headset || exit 1; done") == 0;
         }},
        {"the microphone removed and back",
         [&](HeadlessSession& session, Peers&) {
             if (!plug.unplug()) return false;
             std::this_thread::sleep_for(2s);
             if (!plug.plug_back()) return false;
             // The program reopens the lane when it sees the device again.
             return session.wait_event("recording-device-returned", 15000ms).has_value();
         }},
        {"the microphone's source suspended",
         [](HeadlessSession&, Peers&) {
             if (run_command("pactl suspend-source mic 1") != 0) return false;
             std::this_thread::sleep_for(2s);
             return run_command("pactl suspend-source mic 0") == 0;
         }},
        {"the sound server restarted",
         [](HeadlessSession& session, Peers& peers) {
             if (!restart_sound_server(500ms) || !peers.play_again()) return false;
             // Both lanes are open again before the recording goes on.
             return session.wait_event("recording-device-returned", 15000ms).has_value();
         },
         false, 0.050},
        // Three seconds the server keeps whole; fourteen are more than it keeps of the microphone.
        {"the program stopped for 3 s and continued",
         [](HeadlessSession& session, Peers&) {
             if (kill(session.pid(), SIGSTOP) != 0) return false;
             std::this_thread::sleep_for(3s);
             return kill(session.pid(), SIGCONT) == 0;
         }},
        {"the program stopped for 14 s and continued",
         [](HeadlessSession& session, Peers&) {
             if (kill(session.pid(), SIGSTOP) != 0) return false;
             std::this_thread::sleep_for(14s);
             return kill(session.pid(), SIGCONT) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        install_model(folders, kTinyWhisper);
        HeadlessSession session(folders);
        ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
        double clock_seconds = 0;  // from the start's reply to the stop
        double start_seconds = 0;  // the start call's own time: the recording began within it
        double gap_at = 0;
        {
            Peers peers(work.path(), mic_wav, system_wav);
            ASSERT_TRUE(peers.ready()) << "the sound server's monitors deliver nothing";
            const auto sent = std::chrono::steady_clock::now();
            auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
            ASSERT_EQ(started["ok"], nullptr) << started.dump();
            const auto replied = std::chrono::steady_clock::now();
            start_seconds = std::chrono::duration<double>(replied - sent).count();
            std::this_thread::sleep_for(kBefore);
            gap_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
            ASSERT_TRUE(c.gap(session, peers));
            std::this_thread::sleep_for(kAfter);
            clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
            auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
            ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        }
        EXPECT_EQ(session.finish(), 0);
        if (headset) {
            headset_reader.reset();
            headset.reset();
            ASSERT_EQ(run_command("pactl set-default-sink speakers"), 0);
        }

        const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
        ASSERT_TRUE(folder);
        const auto samples = decode_mono(*folder / "audio.mp4");
        const double length = probe_duration(*folder / "audio.mp4");
        const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
        const Lane mic = read_lane(samples, kMicHz);
        const Lane system = read_lane(samples, kSystemHz);
        const auto before = lane_offset(mic, system, 0.0, gap_at - 0.5);
        const auto after = lane_offset(mic, system, length - double(kAfter.count()) + 0.5, length);
        std::printf(
            "%s: file %.3f s, duration_seconds %.3f, clock %.3f s after a start of %.3f s; longest gap mic "
            "%.3f s, system %.3f s; "
            "click places spread mic %.3f s, system %.3f s; lane offset %.3f s before, %.3f s after\n",
            c.what, length, duration, clock_seconds, start_seconds, mic.longest_gap, system.longest_gap,
            spread(mic.places), spread(system.places), before.value_or(NAN), after.value_or(NAN));
        EXPECT_GT(mic.onsets.size(), 4u);
        EXPECT_GT(system.onsets.size(), 4u);
        EXPECT_TRUE(before && after) << "no click on a lane before or after the gap";
        if (c.same_moments) {
            EXPECT_LE(spread(mic.places), kAlignBound) << "a microphone click is off its moment";
            EXPECT_LE(spread(system.places), kAlignBound) << "a system click is off its moment";
        }
        if (before && after) {
            EXPECT_NEAR(*after, *before, c.offset_bound) << "the lanes moved against each other";
        }
        EXPECT_NEAR(length, duration, kFileLengthBound);
        // The recording began within the start call and ended as the stop was sent.
        EXPECT_LE(length, start_seconds + clock_seconds + kFileLengthBound);
        EXPECT_GE(length, clock_seconds - kFileLengthBound);
        if (HasFailure()) {  // where the program moved its lanes, and every click
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);)
                    if (line.find("⏱️") != std::string::npos ||
                        line.find("First block") != std::string::npos ||
                        line.find("Stream") != std::string::npos)
                        std::printf("  %s\n", line.c_str());
            }
            for (double t : mic.onsets) std::printf(" m%.3f", t);
            std::printf("\n");
            for (double t : system.onsets) std::printf(" s%.3f", t);
            std::printf("\n");
        }
    }
}

// The sound server goes away during a recording and never comes back: the stop ends as it always does and
// saves what was heard, as long as the recording was.
TEST_F(RecordingTimelineEndToEnd, ASoundServerThatNeverComesBackLeavesWhatWasHeard) {
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
    double clock_seconds = 0;
    {
        Peers peers(work.path(), mic_wav, system_wav);
        ASSERT_TRUE(peers.ready()) << "the sound server's monitors deliver nothing";
        auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        const auto replied = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kBefore);
        ASSERT_TRUE(stop_sound_server());
        std::this_thread::sleep_for(kAfter);
        clock_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    }
    EXPECT_EQ(session.finish(), 0);
    const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
    ASSERT_TRUE(folder) << "nothing was saved";
    const auto samples = decode_mono(*folder / "audio.mp4");
    const double length = probe_duration(*folder / "audio.mp4");
    const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    const Lane mic = read_lane(samples, kMicHz);
    const Lane system = read_lane(samples, kSystemHz);
    std::printf(
        "the sound server gone for good: file %.3f s, duration_seconds %.3f, clock %.3f s; clicks heard "
        "mic %zu, system %zu\n",
        length, duration, clock_seconds, mic.onsets.size(), system.onsets.size());
    EXPECT_GE(mic.onsets.size(), 4u) << "what the microphone heard before is gone";
    EXPECT_GE(system.onsets.size(), 4u) << "what the speakers played before is gone";
    EXPECT_NEAR(length, duration, kFileLengthBound);
    EXPECT_GE(length, clock_seconds - kFileLengthBound);
}

}  // namespace
}  // namespace tavelo::recording::timeline_test
