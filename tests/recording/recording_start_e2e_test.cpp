// The start of a recording in `tavelo --headless` on the test peers' PulseAudio, with a chirp whose
// playback starts with the start call, into the virtual microphone or on the speakers: audio.mp4 holds the
// chirp from its first moments whatever the engine and however long its model takes to load, and the
// file's length is the recording's `duration_seconds`, also when the chirp was already under way with both
// lanes playing. A start while the model is still loading, and a stop or the program's end right after a
// start, end in a saved recording.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/app_process.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"
#include "tests/support/serve_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::run_command;
using pipeline_test::decode_mono;
using pipeline_test::probe_duration;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;
using testing::chirp_time_at_file_start;
using testing::ChirpPlayer;
using testing::install_model;
using testing::LowLatencyReaders;
using testing::RoundEngine;
using testing::write_chirp;

constexpr int kChirpSeconds = 30;
// How far into the chirp the file may begin, and how far its length may be from `duration_seconds`.
constexpr double kStartBound = 0.2;
constexpr double kLengthBound = 0.2;
constexpr auto kRecordingFor = 2500ms;
constexpr auto kStopGuard = 120s;  // a guard, not a speed check: the stop drains transcription

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
// About 300 MB: a second or so to load.
const RoundEngine kLargeWhisper{"localWhisper", "base", TAVELO_LARGE_SPEAKING_MODEL};
const RoundEngine kTinyParakeet{"parakeet", "parakeet-tdt-0.6b-v3-int8", TAVELO_TINY_PARAKEET};

const Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"},
                         {"systemDeviceName", "Speakers (output)"},
                         {"meetingName", "Greeting"}};

class RecordingStartEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("paplay", "parec", "ffmpeg", "ffprobe");
        chirp = work.path() / "chirp.wav";
        ASSERT_TRUE(write_chirp(chirp, kChirpSeconds));
        readers.emplace(work.path(), std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
        ASSERT_TRUE(readers->ready()) << "the sound server's monitors deliver nothing";
    }

    static std::optional<fs::path> meeting_folder(const AppFolders& folders) {
        return testing::first_meeting_folder(folders);
    }

    static void use_engine(HeadlessSession& session, const RoundEngine& engine) {
        ASSERT_TRUE(testing::use_engine(session, engine));
    }

    // The saved take: where its file begins in the chirp, against the chirp's time at the start call
    // (`under_way`), and its length against `duration_seconds`.
    static void expect_chirp_from_start(const fs::path& folder, const std::string& what,
                                        double under_way = 0) {
        ASSERT_TRUE(fs::exists(folder / "audio.mp4")) << what;
        const double audio = probe_duration(folder / "audio.mp4");
        const auto metadata = read_json(folder / "metadata.json");
        ASSERT_EQ(metadata["status"], "completed") << what;
        const double duration = metadata["duration_seconds"].get<double>();
        const auto begins = chirp_time_at_file_start(decode_mono(folder / "audio.mp4"));
        ASSERT_TRUE(begins) << what << ": no chirp in audio.mp4";
        std::printf(
            "%s: audio.mp4 begins %.3f s into the chirp, %.3f s after the start call; %.3f s long, "
            "duration_seconds %.3f\n",
            what.c_str(), *begins, *begins - under_way, audio, duration);
        EXPECT_LE(*begins - under_way, kStartBound) << what << ": what played at the start call is missing";
        EXPECT_NEAR(audio, duration, kLengthBound) << what;
    }

    TempDir work{"tavelo-start-"};
    fs::path chirp;
    std::optional<LowLatencyReaders> readers;
};

// Speech already under way as Start is pressed, with sound on both lanes, is in the file from the start call
// on too: the chirp on one lane, the other lane playing a silent file (a playing stream keeps its sink as
// busy as sound does, and leaves the chirp's reading in the mixed file alone). SetUp's readers hold the
// sinks at 10 ms, as a sound card is: a null sink nothing holds renders 2 s ahead and delivers to a new
// reader only once it has caught up, whatever the reader.
TEST_F(RecordingStartEndToEnd, TheFileHoldsWhatPlayedFromTheStartCall) {
    const fs::path silence = work.path() / "silence.wav";
    ASSERT_EQ(run_command("ffmpeg -v error -f lavfi -i anullsrc=r=48000:cl=mono -t " +
                          std::to_string(kChirpSeconds) + " -c:a pcm_s16le -y '" + silence.string() + "'"),
              0);
    struct Case {
        const char* what;
        RoundEngine engine;
        const char* sink;                        // where the chirp plays
        const char* other_sink = nullptr;        // where the silent file plays, if anywhere
        std::chrono::milliseconds under_way{0};  // how long the chirp plays before the start call
    };
    const Case cases[] = {
        {"Whisper, the tiny model, into the microphone", kTinyWhisper, "micsink"},
        {"Whisper, a ~300 MB model, into the microphone", kLargeWhisper, "micsink"},
        {"Whisper, a ~300 MB model, on the speakers", kLargeWhisper, "speakers"},
        {"Parakeet, into the microphone", kTinyParakeet, "micsink"},
        {"under way into the microphone, the speakers playing", kTinyWhisper, "micsink", "speakers", 1500ms},
        {"under way on the speakers, the microphone playing", kTinyWhisper, "speakers", "micsink", 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        install_model(folders, c.engine);
        HeadlessSession session(folders);
        use_engine(session, c.engine);
        double under_way = 0;  // the chirp's time at the start call by the test's clock: the player's own
                               // start makes it a little less, so the bound holds with that to spare
        {
            std::optional<ChirpPlayer> other;
            if (c.other_sink) other.emplace(silence, c.other_sink);
            const auto chirp_started = std::chrono::steady_clock::now();
            ChirpPlayer player(chirp, c.sink);
            ASSERT_TRUE(player.playing() && (!other || other->playing()));
            std::this_thread::sleep_for(c.under_way);
            if (c.under_way.count() > 0)
                under_way =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - chirp_started).count();
            auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
            ASSERT_EQ(started["ok"], nullptr) << started.dump();
            const auto announced = session.wait_event("recording-started", 5000ms);
            ASSERT_TRUE(announced);
            // The page's timer starts from where the recording stands.
            EXPECT_GE((*announced)["payload"].value("recording_time", -1.0), 0.0) << announced->dump();
            std::this_thread::sleep_for(kRecordingFor);
            auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
            ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        }
        EXPECT_EQ(session.finish(), 0);

        const auto folder = meeting_folder(folders);
        ASSERT_TRUE(folder);
        expect_chirp_from_start(*folder, c.what, under_way);
    }
}

// The models page loads the ~300 MB model and the start comes before the load has ended: the start waits
// for it with the capture running.
TEST_F(RecordingStartEndToEnd, AStartWhileTheModelLoadsRecordsFromTheStartCall) {
    AppFolders folders;
    install_model(folders, kLargeWhisper);
    HeadlessSession session(folders);
    use_engine(session, kLargeWhisper);
    ASSERT_TRUE(session.call("whisper_init").contains("ok"));
    ASSERT_TRUE(session.call("whisper_get_available_models").contains("ok"));

    const int loading = session.send("whisper_load_model", {{"modelName", kLargeWhisper.model}});
    {
        ChirpPlayer player(chirp, "micsink");
        ASSERT_TRUE(player.playing());
        auto started = session.call("start_recording_with_devices_and_meeting", kStartArgs);
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        EXPECT_TRUE(session.reply(loading).contains("ok"));
        std::this_thread::sleep_for(kRecordingFor);
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    }
    EXPECT_EQ(session.finish(), 0);

    const auto folder = meeting_folder(folders);
    ASSERT_TRUE(folder);
    expect_chirp_from_start(*folder, "a start during the model's load");
}

// A stop sent 0.3 s after the start, while the ~300 MB model is still loading: the stop waits for the
// start and stops what it made; the take is saved and the program records again after.
TEST_F(RecordingStartEndToEnd, AStopRightAfterTheStartSavesTheTake) {
    AppFolders folders;
    install_model(folders, kLargeWhisper);
    HeadlessSession session(folders);
    use_engine(session, kLargeWhisper);

    const int start = session.send("start_recording_with_devices_and_meeting", kStartArgs);
    std::this_thread::sleep_for(300ms);
    const int stop = session.send("stop_recording", {{"args", {{"save_path", ""}}}});
    const auto started = session.reply(start);
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    const auto stopped = session.reply(stop, kStopGuard);
    ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    EXPECT_EQ(session.call("is_recording")["ok"], false);

    const auto folder = meeting_folder(folders);
    ASSERT_TRUE(folder) << "the take was not saved";
    EXPECT_TRUE(fs::exists(*folder / "audio.mp4"));
    EXPECT_EQ(read_json(*folder / "metadata.json")["status"], "completed");
    EXPECT_FALSE(fs::exists(*folder / ".checkpoints"));

    // Nothing of the first take is left in the way of the next.
    auto again = session.call("start_recording_with_devices_and_meeting",
                              {{"micDeviceName", "VirtualMic (input)"}, {"meetingName", "Again"}});
    ASSERT_EQ(again["ok"], nullptr) << again.dump();
    auto stopped_again = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, kStopGuard);
    ASSERT_EQ(stopped_again["ok"], nullptr) << stopped_again.dump();
    EXPECT_EQ(session.finish(), 0);
}

// The program told to end while a start is under way (its capture open, its model not ready yet): the end
// waits for the start, then stops, saves and stores the take into its interview before the process exits,
// and the file holds what played from the start call on. The start is held by the test aid until the
// program says it waits for it; a quit that comes first would make the start refused instead.
constexpr const char* kWaitingForTheStart = "waiting for the start to end first";

struct QuitDuringStart {
    const char* name;
    int signal;  // 0: the end of standard input
    // What the program says once it has seen the end and waits for the start: the end of input waits for
    // the start's reply, as for every reply still due.
    const char* waiting;
};

void PrintTo(const QuitDuringStart& quit, std::ostream* os) { *os << quit.name; }

class QuitDuringTheStart : public RecordingStartEndToEnd,
                           public ::testing::WithParamInterface<QuitDuringStart> {
public:
    // The take is in its interview, finished, before any relaunch.
    static void expect_stored(const AppFolders& folders, const std::string& id, const fs::path& folder) {
        const auto metadata = read_json(folder / "metadata.json");
        EXPECT_EQ(metadata["status"], "completed");
        EXPECT_EQ(metadata["meeting_id"], id);
        EXPECT_EQ(metadata["saved_in_app"], true) << "stored before the process ended";
        EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
        HeadlessSession next(folders);
        auto meetings = next.call("api_get_meetings")["ok"];
        ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
        EXPECT_EQ(meetings[0]["id"], id);
        EXPECT_EQ(meetings[0]["folder_path"], folder.string());
        EXPECT_EQ(next.finish(), 0);
    }

    static void end(HeadlessSession& session, int signal) {
        if (signal == 0)
            session.close_input();
        else
            ASSERT_EQ(::kill(session.pid(), signal), 0);
    }
};

TEST_P(QuitDuringTheStart, WaitsForTheStartThenSavesTheTakeIntoItsInterview) {
    AppFolders folders;
    install_model(folders, kTinyWhisper);
    const auto hold = work.path() / "hold-start";
    { std::ofstream(hold).put('1'); }
    std::string id;
    {
        HeadlessSession session(folders,
                                {{"TAVELO_TEST_HOOKS", "1"}, {"TAVELO_TEST_HOLD_START", hold.string()}});
        use_engine(session, kTinyWhisper);
        id =
            session.call("api_create_interview", {{"title", "Quit while starting"}})["ok"].get<std::string>();
        ChirpPlayer player(chirp, "micsink");
        ASSERT_TRUE(player.playing());
        auto args = kStartArgs;
        args["meetingId"] = id;
        session.send("start_recording_with_devices_and_meeting", args);
        ASSERT_TRUE(session.wait_event("test-start-held", 60000ms)) << "the start never began";
        std::this_thread::sleep_for(kRecordingFor);  // something to record while the start is held
        end(session, GetParam().signal);
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (folders.log_lines_with(GetParam().waiting) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the end did not wait for the start";
            session.next_message(100ms);
        }
        fs::remove(hold);
        EXPECT_EQ(session.finish(kStopGuard), 0);
    }
    const auto folder = meeting_folder(folders);
    ASSERT_TRUE(folder) << "the take was not saved";
    expect_chirp_from_start(*folder, GetParam().name);
    expect_stored(folders, id, *folder);
}

INSTANTIATE_TEST_SUITE_P(Endings, QuitDuringTheStart,
                         ::testing::Values(QuitDuringStart{"Sigterm", SIGTERM, kWaitingForTheStart},
                                           QuitDuringStart{"Sighup", SIGHUP, kWaitingForTheStart},
                                           QuitDuringStart{"EndOfInput", 0,
                                                           "End of input: the program ends"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start and a SIGTERM, each branch of which comes first on purpose: the end held to begin before the
// start's claim (the start refused with its text, no folder made, the interview left without a recording),
// or after it (the take finished and stored into its interview); and, without hooks, the two 0.1 s apart
// while the ~300 MB model loads, where either may come first. Either way the start gets its answer and the
// process ends by itself.
constexpr const char* kRefusedForTheEnd = "Recording cannot start: the program is ending";

struct StartAndQuit {
    const char* name;
    const char* hold;  // the test aid that holds the start until the end waits for it; none: 0.1 s apart
    const char* held_event;
    enum Outcome { Refused, Saved, Either } outcome;
};

const StartAndQuit kRefusedStart{"the end begins before the start's claim", "TAVELO_TEST_HOLD_BEFORE_CLAIM",
                                 "test-start-held-before-claim", StartAndQuit::Refused};
const StartAndQuit kSavedStart{"the start is claimed before the end", "TAVELO_TEST_HOLD_START",
                               "test-start-held", StartAndQuit::Saved};

// The start's answer and what it left: refused with its text, no folder made and the interview without a
// recording; or the take finished and stored into its interview.
void expect_answered(const AppFolders& folders, const std::string& id, const Json& answer,
                     const StartAndQuit& c) {
    const auto folder = testing::first_meeting_folder(folders);
    const bool refused = answer.contains("err");
    std::printf("%s: %s\n", c.name, refused ? "the start was refused" : "the take is saved");
    if (c.outcome != StartAndQuit::Either) {
        EXPECT_EQ(refused, c.outcome == StartAndQuit::Refused) << answer.dump();
    }
    if (refused) {
        EXPECT_EQ(answer["err"], kRefusedForTheEnd);
        EXPECT_FALSE(folder) << "a folder was made for a refused start";
        HeadlessSession next(folders);
        const auto meetings = next.call("api_get_meetings")["ok"];
        ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
        EXPECT_EQ(meetings[0]["id"], id);
        EXPECT_TRUE(meetings[0].value("folder_path", Json()).is_null()) << meetings.dump();
        EXPECT_EQ(next.finish(), 0);
        return;
    }
    EXPECT_EQ(answer["ok"], nullptr) << answer.dump();
    ASSERT_TRUE(folder) << "the start was neither refused nor its take saved";
    QuitDuringTheStart::expect_stored(folders, id, *folder);
}

TEST_F(QuitDuringTheStart, AStartAndAQuitLeaveNothingHalfDoneWhicheverComesFirst) {
    const StartAndQuit cases[] = {
        kRefusedStart,
        kSavedStart,
        {"0.1 s apart, no hooks", nullptr, nullptr, StartAndQuit::Either},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundEngine& engine = c.hold ? kTinyWhisper : kLargeWhisper;
        AppFolders folders;
        install_model(folders, engine);
        const auto hold = work.path() / "hold";
        std::map<std::string, std::string> env;
        if (c.hold) {
            std::ofstream(hold).put('1');
            env = {{"TAVELO_TEST_HOOKS", "1"}, {c.hold, hold.string()}};
        }
        std::string id;
        Json answer;
        {
            HeadlessSession session(folders, env);
            use_engine(session, engine);
            id = session.call("api_create_interview", {{"title", "Quit while starting"}})["ok"]
                     .get<std::string>();
            auto args = kStartArgs;
            args["meetingId"] = id;
            const int start = session.send("start_recording_with_devices_and_meeting", args);
            if (c.hold) {
                ASSERT_TRUE(session.wait_event(c.held_event, 60000ms)) << "the start was not held";
            } else {
                std::this_thread::sleep_for(100ms);
            }
            end(session, SIGTERM);
            if (c.hold) {
                const auto guard = std::chrono::steady_clock::now() + 60s;
                while (folders.log_lines_with(kWaitingForTheStart) == 0) {
                    ASSERT_LT(std::chrono::steady_clock::now(), guard)
                        << "the end did not wait for the start";
                    session.next_message(100ms);
                }
                fs::remove(hold);
            }
            answer = session.reply(start, kStopGuard);
            EXPECT_EQ(session.finish(kStopGuard), 0);
        }
        expect_answered(folders, id, answer, c);
    }
}

// The two branches on `--serve`: the start's call gets its own answer, not that the app is quitting.
TEST_F(QuitDuringTheStart, OnTheServedPagesTheStartsCallGetsItsOwnAnswer) {
    for (const auto& c : {kRefusedStart, kSavedStart}) {
        SCOPED_TRACE(c.name);
        AppFolders folders;
        install_model(folders, kTinyWhisper);
        std::string id;
        {
            HeadlessSession setup(folders);
            use_engine(setup, kTinyWhisper);
            id = setup.call("api_create_interview", {{"title", "Quit while starting"}})["ok"]
                     .get<std::string>();
            EXPECT_EQ(setup.finish(), 0);
        }
        const auto hold = work.path() / "hold";
        std::ofstream(hold).put('1');
        auto args = kStartArgs;
        args["meetingId"] = id;
        std::optional<tavelo::testing::HttpReply> reply;
        std::jthread call;  // joined after the server below is gone
        tavelo::testing::AppProcess server(folders, "", {{"TAVELO_TEST_HOOKS", "1"}, {c.hold, hold.string()}},
                                           {"--serve=0"});
        const auto endpoint = tavelo::testing::wait_serve_endpoint(server, 60s);
        ASSERT_TRUE(endpoint) << server.stderr_text();
        call = std::jthread([&reply, endpoint = *endpoint, body = args.dump()] {
            reply = tavelo::testing::http_call(endpoint, "POST",
                                               "/ipc/start_recording_with_devices_and_meeting", body,
                                               std::chrono::duration_cast<std::chrono::seconds>(kStopGuard));
        });
        ASSERT_TRUE(server.wait_log(std::string("(") + c.held_event + ")", 60s)) << "the start was not held";
        ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
        ASSERT_TRUE(server.wait_log(kWaitingForTheStart, 60s)) << "the end did not wait for the start";
        fs::remove(hold);
        call.join();
        EXPECT_EQ(server.wait_exit(kStopGuard), 0);
        ASSERT_TRUE(reply) << "the start's call got no answer\n" << server.log_text();
        expect_answered(folders, id, Json::parse(reply->body), c);
    }
}

// The same in the desktop window: closed through its own close path, or Quit in the tray, while the start
// is held. The page (after the window scripts' shared helpers) makes the interview, starts into it, and ends
// the program once the start is held.
constexpr const char* kQuitDuringStartPage = R"JS(
(async () => {
  const kEnding = __ENDING__;
  const report = reportAs('quit-start');
  if (localStorage.getItem('tavelo_onboarding_completed') !== 'true') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.reload();
    return;
  }
  if (sessionStorage.getItem('quit-start')) return;
  sessionStorage.setItem('quit-start', 'on');
  try {
    await until('the page bridge', () => window.__tavelo);
    let held = false;
    const deliver = window.__tavelo.event;
    window.__tavelo.event = (name, payload) => {
      if (name === 'test-start-held') held = true;
      deliver(name, payload);
    };
    await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
    const id = await call('api_create_interview', { title: 'Quit while starting' });
    sessionStorage.setItem('tavelo_recording_meeting_id', id);
    await report('interview', { id });
    post('start_recording_with_devices_and_meeting', {
      micDeviceName: 'VirtualMic (input)',
      systemDeviceName: 'Speakers (output)',
      meetingName: 'Greeting',
      meetingId: id,
    }).catch(() => {});
    await until('the start held', () => held);
    await sleep(2500);  // something to record while the start is held
    await call(kEnding.command, kEnding.args);
  } catch (error) {
    await report('failed', { error: String(error) });
  }
})();
)JS";

struct WindowQuit {
    const char* name;
    const char* ending;  // JSON: the page's call that ends the program
};

TEST_F(QuitDuringTheStart, ClosingTheWindowOrQuitWaitsForTheStartThenSavesTheTake) {
    if (!std::getenv("DISPLAY")) TAVELO_SKIP_OR_FAIL_ON_CI() << "the test peers' display is needed";
    const WindowQuit endings[] = {
        {"closing the window", R"({"command": "__test_close_window", "args": {}})"},
        {"Quit in the tray", R"({"command": "__test_tray_click", "args": {"id": "quit"}})"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        AppFolders folders;
        install_model(folders, kTinyWhisper);
        const auto hold = work.path() / "hold-start";
        { std::ofstream(hold).put('1'); }
        std::string script = kQuitDuringStartPage;
        script.replace(script.find("__ENDING__"), std::string_view("__ENDING__").size(), ending.ending);
        std::ifstream helpers(TAVELO_WINDOW_PAGE_HELPERS);
        const std::string page =
            "{\n" + std::string(std::istreambuf_iterator<char>(helpers), {}) + "\n" + script + "\n}\n";
        std::optional<std::string> interview;
        {
            ChirpPlayer player(chirp, "micsink");
            ASSERT_TRUE(player.playing());
            tavelo::testing::AppProcess app(folders, page, {{"TAVELO_TEST_HOLD_START", hold.string()}});
            interview = app.wait_log("quit-start interview ", 120s);
            ASSERT_TRUE(interview) << "the page never made its interview\n"
                                   << app.log_text() << app.stderr_text();
            ASSERT_TRUE(app.wait_log(kWaitingForTheStart, 120s)) << "the end did not wait for the start\n"
                                                                 << app.log_text() << app.stderr_text();
            fs::remove(hold);
            EXPECT_EQ(app.wait_exit(kStopGuard), 0);
            EXPECT_FALSE(app.log_text().find("quit-start failed") != std::string::npos) << app.log_text();
        }
        const auto id = Json::parse(*interview)["id"].get<std::string>();
        const auto folder = meeting_folder(folders);
        ASSERT_TRUE(folder) << "the take was not saved";
        // The window's own start-up plays into the chirp before the start call: the take holds the held
        // start's seconds.
        ASSERT_TRUE(fs::exists(*folder / "audio.mp4"));
        EXPECT_GT(probe_duration(*folder / "audio.mp4"), 2.0);
        expect_stored(folders, id, *folder);
    }
}

}  // namespace
}  // namespace tavelo::recording
