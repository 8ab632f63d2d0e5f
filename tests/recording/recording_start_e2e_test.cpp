// The start of a recording in `tavelo --headless` on the test peers' PulseAudio, with a chirp whose
// playback starts with the start call, into the virtual microphone or on the speakers: audio.mp4 holds the
// chirp from its first moments whatever the engine and however long its model takes to load, and the
// file's length is the recording's `duration_seconds`. A start while the model is still loading and a stop
// right after a start end in a saved recording.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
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
        if (!audio::testing::load_peers_env()) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
        if (run_command("command -v paplay >/dev/null && command -v parec >/dev/null && command -v ffmpeg "
                        ">/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_SKIP() << "paplay, parec, ffmpeg and ffprobe are needed";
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

    // The saved take: where its file begins in the chirp, and its length against `duration_seconds`.
    static void expect_chirp_from_start(const fs::path& folder, const std::string& what) {
        ASSERT_TRUE(fs::exists(folder / "audio.mp4")) << what;
        const double audio = probe_duration(folder / "audio.mp4");
        const auto metadata = read_json(folder / "metadata.json");
        ASSERT_EQ(metadata["status"], "completed") << what;
        const double duration = metadata["duration_seconds"].get<double>();
        const auto begins = chirp_time_at_file_start(decode_mono(folder / "audio.mp4"));
        ASSERT_TRUE(begins) << what << ": no chirp in audio.mp4";
        std::printf("%s: audio.mp4 begins %.3f s into the chirp; %.3f s long, duration_seconds %.3f\n",
                    what.c_str(), *begins, audio, duration);
        EXPECT_LE(*begins, kStartBound) << what << ": the start of the chirp is missing";
        EXPECT_NEAR(audio, duration, kLengthBound) << what;
    }

    TempDir work{"tavelo-start-"};
    fs::path chirp;
    std::optional<LowLatencyReaders> readers;
};

TEST_F(RecordingStartEndToEnd, TheFileHoldsWhatPlayedFromTheStartCall) {
    struct Case {
        const char* what;
        RoundEngine engine;
        const char* sink;  // where the chirp plays
    };
    const Case cases[] = {
        {"Whisper, the tiny model, into the microphone", kTinyWhisper, "micsink"},
        {"Whisper, a ~300 MB model, into the microphone", kLargeWhisper, "micsink"},
        {"Whisper, a ~300 MB model, on the speakers", kLargeWhisper, "speakers"},
        {"Parakeet, into the microphone", kTinyParakeet, "micsink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        install_model(folders, c.engine);
        HeadlessSession session(folders);
        use_engine(session, c.engine);
        {
            ChirpPlayer player(chirp, c.sink);
            ASSERT_TRUE(player.playing());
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
        expect_chirp_from_start(*folder, c.what);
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

}  // namespace
}  // namespace tavelo::recording
