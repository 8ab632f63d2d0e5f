// The timeline of a recording in `tavelo --headless` on the test peers' PulseAudio when a lane goes away
// and comes back: clicks of one tone play into the virtual microphone and of another on the speakers, a
// click every half second on each; whatever happens between, every click of a lane sits in audio.mp4 at
// its own moment (the same place in the half second), the two lanes keep the offset they had, and the
// file is as long as the recording was on the test's clock.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/busy_cores.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/feed_reference.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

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
using audio::testing::sound_server;
using audio::testing::VirtualMicPlug;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using pipeline_test::read_json;
using tavelo::recording::testing::BusyCores;
using tavelo::recording::testing::ChirpPlayer;
using tavelo::recording::testing::FeedOffset;
using tavelo::recording::testing::FeedReference;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::kMicHz;
using tavelo::recording::testing::kSystemHz;
using tavelo::recording::testing::Lane;
using tavelo::recording::testing::lane_offset;
using tavelo::recording::testing::LowLatencyReaders;
using tavelo::recording::testing::PlayerBuffer;
using tavelo::recording::testing::read_lane;
using tavelo::recording::testing::RoundEngine;
using tavelo::recording::testing::worst;
using tavelo::recording::testing::write_clicks;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

constexpr int kClickSeconds = 60;
constexpr double kAlignBound = 0.020;
constexpr double kFileLengthBound = 0.2;
constexpr double kPauseBound = 0.005;
constexpr auto kBefore = 3s, kAfter = 3s;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
// The system lane on the default output, so it follows a switch of the default.
const Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"}, {"meetingName", "Timeline"}};

// The clicks on both lanes, and readers that keep the peers' sinks at 10 ms blocks. Played again after the
// sound server came back, the trains start afresh.
class Peers {
public:
    Peers(fs::path dir, fs::path mic_wav, fs::path system_wav)
        : dir_(std::move(dir)), mic_wav_(std::move(mic_wav)), system_wav_(std::move(system_wav)) {
        start();
    }
    bool ready() const { return readers_->ready() && mic_->playing() && system_->playing(); }
    bool play_again() {
        mic_.reset();
        system_.reset();
        readers_.reset();
        start();
        return ready();
    }
    // The system lane's train alone, from its start, on `sink`.
    bool play_system_again(const std::string& sink) {
        system_.reset();
        system_.emplace(system_wav_, sink, PlayerBuffer::kDeep);
        return system_->playing();
    }

private:
    void start() {
        readers_.emplace(dir_, std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
        mic_.emplace(mic_wav_, "micsink", PlayerBuffer::kDeep);
        system_.emplace(system_wav_, "speakers", PlayerBuffer::kDeep);
        // A null sink that was idle renders up to 2 s ahead for a while after playback starts, and a
        // reader that comes then gets its first block that late, whatever the reader: a sound card does
        // not, so the recording starts once that has passed.
        std::this_thread::sleep_for(2s);
    }
    fs::path dir_, mic_wav_, system_wav_;
    std::optional<LowLatencyReaders> readers_;
    std::optional<ChirpPlayer> mic_, system_;
};

// The clicks on either side of a lane's longest silence in the file, when that is longer than the train ever
// rests: what the server dropped. None without one.
struct LossEdges {
    std::size_t last_kept, first_after;
};
std::optional<LossEdges> loss_edges(const Lane& lane) {
    constexpr double kLongerThanTheTrainRests = 1.0;
    std::optional<LossEdges> edges;
    double longest = kLongerThanTheTrainRests;
    for (std::size_t i = 1; i < lane.onsets.size(); ++i)
        if (lane.onsets[i] - lane.onsets[i - 1] > longest) {
            longest = lane.onsets[i] - lane.onsets[i - 1];
            edges = LossEdges{i - 1, i};
        }
    return edges;
}

std::vector<double> errors_apart_from_the_loss_edges(const Lane& lane) {
    const auto edges = loss_edges(lane);
    std::vector<double> errors;
    for (std::size_t i = 0; i < lane.errors.size(); ++i)
        if (!edges || (i != edges->last_kept && i != edges->first_after)) errors.push_back(lane.errors[i]);
    return errors;
}

bool restart_sound_server(std::chrono::milliseconds away) {
    if (!sound_server("stop-sound")) return false;
    std::this_thread::sleep_for(away);
    return sound_server("start-sound");
}

// Whether the program told of both lanes recording again within a guard: each lane comes back by a way of
// its own. A return told with a failure (the device back, its capture not opened) is none.
bool both_lanes_returned(HeadlessSession& session) {
    const auto told = [&](const char* lane) {
        return std::any_of(session.events().begin(), session.events().end(), [&](const Json& e) {
            return e["event"] == "recording-device-returned" &&
                   e["payload"].value("deviceType", "") == lane && e["payload"].value("reopened", false);
        });
    };
    for (const auto until = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < until;) {
        if (told("Microphone") && told("System")) return true;
        session.next_message(200ms);
    }
    return false;
}

// Whether the test peers' sound server is PipeWire's, which can list outputs and name none its default.
bool on_pipewire() {
    std::string info;
    return run_command("pactl info", &info) == 0 && info.find("on PipeWire") != std::string::npos;
}

// The state of PipeWire's server until its session manager picks a default: the outputs listed, none named.
constexpr const char* kNoDefaultOutput =
    "pw-metadata 0 default.audio.sink '{ \"name\": \"nowhere\" }' >/dev/null";

// The index of the module that made the sink or source `name`; empty when none did.
std::string module_of(const std::string& kind, const std::string& name) {
    std::string out;
    run_command("pactl list short modules | awk -F '\\t' '$2==\"" + kind +
                    "\" && $3 ~ /(^| )(sink|source)_name=" + name + "( |$)/{print $1; exit}'",
                &out);
    return out.substr(0, out.find_first_not_of("0123456789"));
}

// The speakers replaced by a sink of `rate` and `channels` under the same name, the speakers' train
// playing on it again from its start. The default output is the spare sink meanwhile, so that no lane
// falls back to the microphone's feed.
bool replace_speakers(Peers& peers, int rate, int channels) {
    const std::string module = module_of("module-null-sink", "speakers");
    if (module.empty() || run_command("pactl set-default-sink spare && pactl unload-module " + module) != 0)
        return false;
    if (run_command(
            "pactl load-module module-null-sink sink_name=speakers rate=" + std::to_string(rate) +
            " channels=" + std::to_string(channels) +
            " sink_properties=device.description=Speakers >/dev/null && pactl set-default-sink speakers") !=
        0)
        return false;
    return peers.play_system_again("speakers");
}

// How far apart the lanes' feeds are as another reader of the server takes them: ffmpeg reads the
// microphone and the speakers' monitor, each packet placed by its stream's latency at the server
// (feed_reference.h), while the recording runs.
class FeedReading {
public:
    FeedReading(const fs::path& dir, std::chrono::seconds length, const std::string& output = "speakers")
        : mic_(dir / "feed-mic", "mic", int(length.count())),
          system_(dir / "feed-system", output + ".monitor", int(length.count())) {}
    // None when a reader failed.
    std::optional<FeedOffset> read() const { return reference_offset(mic_, system_); }
    std::optional<double> offset() const {
        const auto read = this->read();
        return read ? std::optional<double>(read->offset) : std::nullopt;
    }

private:
    FeedReference mic_, system_;
};

class RecordingTimelineEndToEnd : public ::testing::Test {
protected:
    // One row of a table: a recording in which something happens after kBefore, and what must hold of it.
    struct Case {
        const char* what;
        // Makes the gap and ends it; the session is the program's.
        std::function<bool(HeadlessSession&, Peers&)> gap;
        // Whether each click must keep its moment across the gap. The players of a restarted server begin
        // their trains again, on sinks that render up to 2 s ahead at first, so across that gap only the
        // lanes' offset and the file's length speak to the program.
        bool same_moments = true;
        // The lanes after the gap are as far apart as another reader of the server finds the feed's, not
        // as before it: the players of a restarted server start again one after the other, up to 130 ms
        // apart on a busy machine.
        bool offset_from_feed = false;
        // The microphone heard nothing for this long (train seconds): the gap the row makes.
        double mic_gap_at_least = 0;
        // The system lane's train began again on a new output: only the microphone keeps its moments.
        bool system_replayed = false;
        // A pause: the file leaves out the pause's train, as long as the program says it paused.
        bool pause = false;
        // Only the clicks clear of the gap's edges keep their moments: PulseAudio's remap source (the
        // virtual microphone) keeps the block it had from its master when it is suspended and hands it
        // over on resume as the first, timed as captured after the gap, so a click it held a piece of has
        // that piece there, at no click's moment; a raw reader of the source gets the same block.
        bool edges_apart = false;
        // The program stood still longer than the server keeps a lane: the lane's clicks on either side of
        // what the server dropped need not keep their moments. A server's queue that is full drops a block
        // that no longer fits and still takes a later, shorter one, and counts it on from what it kept; the
        // audio it takes in again as the program reads is handed over after that. Its indices and timing say
        // nothing of either, and a raw reader of the monitor (parec) gets the same piece out of its place.
        bool loss_edges_apart = false;
        // The gap can be made on PipeWire's server alone.
        bool pipewire_only = false;
        // The system's sound moved to this output with the gap, its player's stream moved there by the
        // server, which can play it later there than it would have played on the old one: across the gap
        // only the microphone keeps its moments, and the lanes after it are as far apart as the server's
        // readers of the microphone and that output find them.
        const char* moved_to = nullptr;
    };

    void SetUp() override {
        if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("paplay", "parec", "pactl", "ffmpeg");
        mic_wav = work.path() / "mic-clicks.wav";
        system_wav = work.path() / "system-clicks.wav";
        ASSERT_TRUE(write_clicks(mic_wav, kMicHz, kClickSeconds));
        ASSERT_TRUE(write_clicks(system_wav, kSystemHz, kClickSeconds));
    }

    void run(const Case& c);

    TempDir work{"tavelo-timeline-"};
    fs::path mic_wav, system_wav;
};

void RecordingTimelineEndToEnd::run(const Case& c) {
    SCOPED_TRACE(c.what);
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
    double clock_seconds = 0;  // from the start's reply to the stop
    double start_seconds = 0;  // the start call's own time: the recording began within it
    double gap_at = 0, gap_end = 0;
    double paused = 0;
    double pause_place = 0;           // where the program put the pause in the file
    std::optional<FeedReading> feed;  // after the gap
    {
        Peers peers(work.path(), mic_wav, system_wav);
        ASSERT_TRUE(peers.ready()) << "the sound server's monitors deliver nothing";
        const auto sent = std::chrono::steady_clock::now();
        auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        const auto replied = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
        };
        start_seconds = std::chrono::duration<double>(replied - sent).count();
        std::this_thread::sleep_for(kBefore);
        gap_at = since();
        ASSERT_TRUE(c.gap(session, peers));
        gap_end = since();
        if (c.offset_from_feed) feed.emplace(work.path(), kAfter);
        if (c.moved_to) feed.emplace(work.path(), kAfter, c.moved_to);
        if (c.pause) {
            paused = session.call("get_recording_state")["ok"]["total_pause_duration"].get<double>();
            const auto told = session.wait_event("recording-paused", 5000ms);
            ASSERT_TRUE(told) << "the program did not tell of the pause";
            pause_place = (*told)["payload"].value("recording_time", 0.0);
        }
        std::this_thread::sleep_for(kAfter);
        clock_seconds = since();
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    }
    EXPECT_EQ(session.finish(), 0);

    const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
    ASSERT_TRUE(folder);
    const auto samples = decode_mono(*folder / "audio.mp4");
    const double length = probe_duration(*folder / "audio.mp4");
    const double duration = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    // The file's clicks from its start to the gap, and from the gap's end on. The file began within the
    // start call, up to its length before the reply the clock counts from, so the gap lies in the file up to
    // that much later than on the clock: the window after it begins that much later too (on a busy machine
    // the call took up to 4 s, and the window took in clicks from before a restarted server's gap). Across
    // any other gap a click by its end keeps its moment; a pause moves the trains at its place, which the
    // program tells.
    const double before_to = gap_at - 0.3;
    double after_from = (c.pause ? pause_place : gap_end + start_seconds) + 0.3;
    const Lane mic = read_lane(samples, kMicHz), system = read_lane(samples, kSystemHz);
    // The window after the gap begins past them, as its train is laid on its first clicks.
    if (c.loss_edges_apart)
        for (const Lane* lane : {&mic, &system})
            if (const auto edges = loss_edges(*lane))
                after_from = std::max(after_from, lane->onsets[edges->first_after] + 0.05);
    const Lane mic_before = read_lane(samples, kMicHz, 0, before_to);
    const Lane system_before = read_lane(samples, kSystemHz, 0, before_to);
    const Lane mic_after = read_lane(samples, kMicHz, after_from);
    const Lane system_after = read_lane(samples, kSystemHz, after_from);
    const auto before = lane_offset(mic_before, system_before, 0, before_to);
    const auto after = lane_offset(mic_after, system_after, after_from, length);
    const double fed = feed ? feed->offset().value_or(NAN) : NAN;
    std::printf(
        "%s: file %.3f s, duration_seconds %.3f, clock %.3f s after a start of %.3f s; microphone gap "
        "%.3f s, system gap %.3f s; farthest click from its place mic %.1f ms, system %.1f ms; lane "
        "offset %.1f ms before, %.1f ms after",
        c.what, length, duration, clock_seconds, start_seconds, mic.longest_gap, system.longest_gap,
        worst(mic.errors) * 1000, worst(system.errors) * 1000, before.value_or(NAN) * 1000,
        after.value_or(NAN) * 1000);
    if (feed) std::printf(", in the feed after %.1f ms", fed * 1000);
    if (c.pause)
        std::printf("; paused %.3f s at %.3f s, the microphone's train %.3f s on, the system's %.3f s",
                    paused, pause_place, mic_before.train_at - mic_after.train_at,
                    system_before.train_at - system_after.train_at);
    std::printf("\n");
    EXPECT_GE(mic_before.onsets.size(), 4u);
    EXPECT_GE(system_before.onsets.size(), 4u);
    EXPECT_GE(mic_after.onsets.size(), 3u);
    if (!c.system_replayed) {
        EXPECT_GE(system_after.onsets.size(), 3u);
    }
    // Not an assertion: the log and every click below say why.
    EXPECT_TRUE(before) << "no click on a lane before the gap";
    EXPECT_LE(worst(mic_before.errors), kAlignBound) << "a microphone click before the gap is off its moment";
    EXPECT_LE(worst(system_before.errors), kAlignBound) << "a system click before the gap is off its moment";
    if (c.same_moments && c.edges_apart) {
        EXPECT_LE(worst(mic_after.errors), kAlignBound)
            << "a microphone click after the gap is off its moment";
        EXPECT_NEAR(mic_after.train_at, mic_before.train_at, kAlignBound)
            << "the gap is not as long as it was";
        EXPECT_LE(worst(system.errors), kAlignBound) << "a system click is off its moment";
    } else if (c.same_moments) {
        // Every click after the gap lies where the train puts it: the gap is as long as what was lost.
        const auto judged = [&](const Lane& lane) {
            return c.loss_edges_apart ? errors_apart_from_the_loss_edges(lane) : lane.errors;
        };
        EXPECT_LE(worst(judged(mic)), kAlignBound) << "a microphone click is off its moment";
        if (!c.system_replayed && !c.moved_to) {
            EXPECT_LE(worst(judged(system)), kAlignBound) << "a system click is off its moment";
        }
    }
    EXPECT_GE(mic.longest_gap, c.mic_gap_at_least) << "the microphone's gap is missing from the file";
    if (c.pause) {
        // The pause's place is where the clock allows: it began within the call that made it.
        EXPECT_GE(pause_place, gap_at - kAlignBound);
        EXPECT_LE(pause_place, gap_end - paused + start_seconds + kAlignBound);
        // Across the pause each train goes on by the pause: nothing of it in the file, nothing lost around
        // it.
        EXPECT_LE(worst(mic_after.errors), kAlignBound);
        EXPECT_LE(worst(system_after.errors), kAlignBound);
        EXPECT_NEAR(mic_before.train_at - mic_after.train_at, paused, kPauseBound);
        EXPECT_NEAR(system_before.train_at - system_after.train_at, paused, kPauseBound);
    }
    if (!c.system_replayed) {
        EXPECT_TRUE(after) << "no click on a lane after the gap";
        if (after && (c.offset_from_feed || c.moved_to)) {
            EXPECT_FALSE(std::isnan(fed)) << "ffmpeg could not read the feed";
            EXPECT_NEAR(*after, fed, kAlignBound)
                << "after the gap the lanes are not as far apart as the feed's";
        } else if (after && before) {
            EXPECT_NEAR(*after, *before, kAlignBound) << "the lanes moved against each other";
        }
    }
    EXPECT_NEAR(length, duration, kFileLengthBound);
    // The recording began within the start call and ended as the stop was sent, less its pause.
    EXPECT_LE(length, start_seconds + clock_seconds - paused + kFileLengthBound);
    EXPECT_GE(length, clock_seconds - paused - kFileLengthBound);
    if (HasFailure()) {  // where the program moved its lanes, and every click
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("⏱️") != std::string::npos || line.find("First block") != std::string::npos ||
                    line.find("Stream") != std::string::npos)
                    std::printf("  %s\n", line.c_str());
        }
        for (std::size_t i = 0; i < mic.onsets.size(); ++i)
            std::printf(" m%.3f(%+.0f)", mic.onsets[i], mic.errors[i] * 1000);
        std::printf("\n");
        for (std::size_t i = 0; i < system.onsets.size(); ++i)
            std::printf(" s%.3f(%+.0f)", system.onsets[i], system.errors[i] * 1000);
        std::printf("\n");
    }
}

TEST_F(RecordingTimelineEndToEnd, AGapOfAnyCauseIsKeptAsTimeAndTheLanesStayAligned) {
    VirtualMicPlug plug;
    // A headset plugged in: it becomes the default output and the call's sound moves there.
    std::optional<ExtraSink> headset;
    std::optional<LowLatencyReaders> headset_reader;
    const Case cases[] = {
        {.what = "the default output switched",
         .gap =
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
             },
         .moved_to = "headset"},
        {"the microphone removed and back",
         [&](HeadlessSession& session, Peers&) {
             if (!plug.unplug()) return false;
             std::this_thread::sleep_for(2s);
             if (!plug.plug_back()) return false;
             // The program reopens the lane when it sees the device again.
             return session.wait_event("recording-device-returned", 15000ms).has_value();
         },
         true, false, 1.2},
        {"the microphone's source suspended",
         [](HeadlessSession&, Peers&) {
             if (run_command("pactl suspend-source mic 1") != 0) return false;
             std::this_thread::sleep_for(2s);
             return run_command("pactl suspend-source mic 0") == 0;
         },
         // PipeWire's server goes on reading the feed: a gap only on PulseAudio.
         true, false, 0, false, false, true},
        {"the sound server restarted",
         [](HeadlessSession& session, Peers& peers) {
             if (!restart_sound_server(500ms) || !peers.play_again()) return false;
             // Both lanes are open again before the recording goes on.
             return both_lanes_returned(session);
         },
         false, true},
        // On a busy machine PipeWire's session manager may take seconds to name a default output again. The
        // program stands still across the restart, so that it finds the server so.
        {"the sound server restarted and named no default output",
         [](HeadlessSession& session, Peers& peers) {
             if (kill(session.pid(), SIGSTOP) != 0) return false;
             const bool back = restart_sound_server(500ms) && run_command(kNoDefaultOutput) == 0;
             if (kill(session.pid(), SIGCONT) != 0 || !back || !peers.play_again()) return false;
             const bool returned = both_lanes_returned(session);
             return run_command("pactl set-default-sink speakers") == 0 && returned;
         },
         false, true, 0, false, false, false, false, true},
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
         },
         true, false, 0, false, false, false, true},
    };
    for (const auto& c : cases) {
        if (c.pipewire_only && !on_pipewire()) continue;
        run(c);
        if (headset) {
            headset_reader.reset();
            headset.reset();
            ASSERT_EQ(run_command("pactl set-default-sink speakers"), 0);
        }
    }
}

// A stall longer than the server keeps of either lane, and a pause: each kept click of both lanes at its
// place, none of the pause in the file.
TEST_F(RecordingTimelineEndToEnd, ALongStallOrAPauseKeepsEveryClickInPlace) {
    const Case cases[] = {
        {"the program stopped for 30 s and continued",
         [](HeadlessSession& session, Peers&) {
             if (kill(session.pid(), SIGSTOP) != 0) return false;
             std::this_thread::sleep_for(30s);
             return kill(session.pid(), SIGCONT) == 0;
         },
         true, false, 0, false, false, false, true},
        {"the recording paused for 2 s",
         [](HeadlessSession& session, Peers&) {
             if (!session.call("pause_recording")["ok"].is_null()) return false;
             std::this_thread::sleep_for(2s);
             return session.call("resume_recording")["ok"].is_null();
         },
         false, false, 0, false, true},
    };
    for (const auto& c : cases) run(c);
}

// The output goes away, or turns into a headset's call profile and back, while the microphone goes on: the
// microphone's clicks keep their moments whatever the other lane's device does.
TEST_F(RecordingTimelineEndToEnd, TheMicrophoneKeepsItsPlaceWhateverTheOutputDoes) {
    VirtualMicPlug plug;
    ExtraSink spare("spare", "Spare");
    LowLatencyReaders spare_reader(work.path(), {"spare.monitor"});
    ASSERT_TRUE(spare.loaded() && spare_reader.ready());
    const Case cases[] = {
        {"the output removed and back",
         [](HeadlessSession&, Peers& peers) {
             const std::string module = module_of("module-null-sink", "speakers");
             if (module.empty() ||
                 run_command("pactl set-default-sink spare && pactl unload-module " + module) != 0)
                 return false;
             std::this_thread::sleep_for(2s);
             if (run_command("pactl load-module module-null-sink sink_name=speakers rate=48000 "
                             "sink_properties=device.description=Speakers >/dev/null && "
                             "pactl set-default-sink speakers") != 0)
                 return false;
             return peers.play_system_again("speakers");
         },
         true, false, 0, true},
        {"the output and the input in a call profile of 16 kHz mono and back",
         [&](HeadlessSession&, Peers& peers) {
             for (int rate : {16000, 48000}) {
                 if (!plug.unplug() || !replace_speakers(peers, rate, rate == 16000 ? 1 : 2) ||
                     !plug.plug_back(rate == 16000 ? 16000 : 0))
                     return false;
                 std::this_thread::sleep_for(2s);
             }
             return true;
         },
         true, false, 0, true},
    };
    for (const auto& c : cases) run(c);
}

// The clicks of both lanes, each on a sink of its own, and where the program puts them against each other:
// where the server says each was captured, with each click of a lane at its own moment (nothing put in or
// left out), idle and with every core of the machine busy. Each recording opens its streams afresh, and where
// each lane lands is decided anew, so a few short ones show what one may hide. The server's own readers of
// the feed, which the lanes are judged against, run beside them: where their clicks left their places, the
// server moved the feed itself and that recording says nothing of the program.
TEST_F(RecordingTimelineEndToEnd, TheLanesSitWhereTheServerSaysTheyWereCaptured) {
    constexpr int kRounds = 3;
    constexpr auto kRecorded = 3s;
    struct Row {
        const char* what;
        bool every_core_busy;
    };
    for (const Row row : {Row{"idle", false}, Row{"every core busy", true}}) {
        SCOPED_TRACE(row.what);
        Peers peers(work.path(), mic_wav, system_wav);
        ASSERT_TRUE(peers.ready()) << "the sound server's monitors deliver nothing";
        std::optional<BusyCores> busy;
        if (row.every_core_busy) busy.emplace();
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            AppFolders folders;
            install_model(folders, kTinyWhisper);
            HeadlessSession session(folders);
            ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
            const FeedReading feed(work.path(), kRecorded);
            auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
            ASSERT_EQ(started["ok"], nullptr) << started.dump();
            std::this_thread::sleep_for(kRecorded);
            auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
            ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
            EXPECT_EQ(session.finish(), 0);
            const auto folder = tavelo::recording::testing::first_meeting_folder(folders);
            ASSERT_TRUE(folder);
            const auto samples = decode_mono(*folder / "audio.mp4");
            const Lane mic = read_lane(samples, kMicHz), system = read_lane(samples, kSystemHz);
            const auto offset = lane_offset(mic, system, 0.0, 1e9);
            const auto fed = feed.read();
            ASSERT_TRUE(offset) << "no click on a lane";
            ASSERT_TRUE(fed) << "ffmpeg could not read the feed";
            std::printf(
                "%s, recording %d (%zu busy loops): the system lane %.1f ms after the microphone, in the "
                "feed "
                "%.1f ms: %.1f ms apart; farthest click from its place mic %.1f ms, system %.1f ms, in the "
                "feed %.1f ms\n",
                row.what, round + 1, busy ? busy->count() : 0, *offset * 1000, fed->offset * 1000,
                (*offset - fed->offset) * 1000, worst(mic.errors) * 1000, worst(system.errors) * 1000,
                fed->farthest_click * 1000);
            if (fed->farthest_click > kAlignBound) {
                std::printf("  the server's own reader saw the feed move: the server's, not the program's\n");
                continue;
            }
            EXPECT_NEAR(*offset, fed->offset, kAlignBound) << "the lanes are apart";
            EXPECT_LE(worst(mic.errors), kAlignBound) << "a microphone click is off its moment";
            EXPECT_LE(worst(system.errors), kAlignBound) << "a system click is off its moment";
        }
    }
}

// The sound server goes away during a recording and never comes back: the stop ends as it always does and
// saves what was heard, each click at its place, as long as the recording was.
TEST_F(RecordingTimelineEndToEnd, ASoundServerThatNeverComesBackLeavesWhatWasHeard) {
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    ASSERT_TRUE(tavelo::recording::testing::use_engine(session, kTinyWhisper));
    double clock_seconds = 0;
    double start_seconds = 0;  // the start call's own time: the recording began within it
    double gone_seconds = 0;   // from the start's reply until the server's stop returned
    {
        Peers peers(work.path(), mic_wav, system_wav);
        ASSERT_TRUE(peers.ready()) << "the sound server's monitors deliver nothing";
        const auto sent = std::chrono::steady_clock::now();
        auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        const auto replied = std::chrono::steady_clock::now();
        start_seconds = std::chrono::duration<double>(replied - sent).count();
        std::this_thread::sleep_for(kBefore);
        ASSERT_TRUE(sound_server("stop-sound"));
        gone_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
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
        "mic %zu, system %zu, farthest from its place mic %.1f ms, system %.1f ms\n",
        length, duration, clock_seconds, mic.onsets.size(), system.onsets.size(), worst(mic.errors) * 1000,
        worst(system.errors) * 1000);
    EXPECT_GE(mic.onsets.size(), 4u) << "what the microphone heard before is gone";
    EXPECT_GE(system.onsets.size(), 4u) << "what the speakers played before is gone";
    EXPECT_LE(worst(mic.errors), kAlignBound) << "a microphone click is off its moment";
    EXPECT_LE(worst(system.errors), kAlignBound) << "a system click is off its moment";
    // Nothing after the server went: its clicks end where it did, on the file's clock, which began within
    // the start call (on a busy machine a second before its reply).
    if (!mic.onsets.empty()) {
        EXPECT_LE(mic.onsets.back(), start_seconds + gone_seconds);
    }
    EXPECT_NEAR(length, duration, kFileLengthBound);
    EXPECT_GE(length, clock_seconds - kFileLengthBound);
}

}  // namespace
}  // namespace tavelo::recording::timeline_test
