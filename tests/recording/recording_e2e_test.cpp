// A whole recording through `tavelo --headless` on the test peers' PulseAudio with a generated Whisper
// model of the "tiny" shape that hears every speech segment as one known word: speech into the virtual
// microphone and the speakers, pause and resume, the staged stop, and the meeting folder; then a microphone
// that is unplugged mid-recording, and one that comes back.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <filesystem>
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
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

// The active time runs from the start; the audio from the first block the sound server delivers (on the
// test peers about 1.3 s later: the voice-activity session, the 50 ms wait, then PulseAudio's first block).
constexpr double kStartupDelayBound = 2.0;
constexpr std::string_view kModelWord = "привет";
// A guard, not a speed check: the model takes as long as this machine needs for a segment.
constexpr std::chrono::milliseconds kTranscriptionGuard = 120s;

// Root-mean-square level of the stretch [from, to) in seconds.
double rms(const std::vector<float>& samples, double from, double to) {
    const auto first = std::min(samples.size(), std::size_t(std::max(0.0, from) * 48000));
    const auto last = std::min(samples.size(), std::size_t(std::max(0.0, to) * 48000));
    if (last <= first) return 0;
    double sum = 0;
    for (auto i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(last - first));
}

class RecordingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("espeak-ng", "paplay", "ffprobe");
        fs::create_directories(folders.app_data() / "models");
        fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
        speech = folders.root.path() / "speech.wav";
        ASSERT_EQ(run_command("espeak-ng -s 150 -w '" + speech.string() +
                              "' 'The quarterly numbers look good, please send the report tomorrow.'"),
                  0);
    }

    void speak_into_microphone() {
        ASSERT_EQ(run_command("paplay --device=micsink '" + speech.string() + "'"), 0);
    }

    // Plays the speech into the virtual microphone and the speakers at once, and waits for the end.
    void speak() {
        ASSERT_EQ(run_command("paplay --device=micsink '" + speech.string() +
                              "' & paplay --device=speakers '" + speech.string() + "'; wait"),
                  0);
    }

    // Waits until the end of the sentence that `first` began is transcribed: a segment that ends at least the
    // sentence's length, less a second, after `first` starts (words before the comma end well before that).
    // The queue is worked in order, so every segment before it is transcribed too.
    void wait_for_sentence_end(HeadlessSession& session, const Json& first) {
        const double reach = first["audio_start_time"].get<double>() + probe_duration(speech) - 1.0;
        const auto until = std::chrono::steady_clock::now() + kTranscriptionGuard;
        for (std::size_t seen = 0;; session.next_message(200ms)) {
            for (const auto& events = session.events(); seen < events.size(); ++seen)
                if (events[seen]["event"] == "transcript-update" &&
                    events[seen]["payload"]["audio_end_time"].get<double>() >= reach)
                    return;
            if (std::chrono::steady_clock::now() >= until)
                FAIL() << "the end of the sentence, past " << reach << " s, was never transcribed";
        }
    }

    std::optional<fs::path> meeting_folder() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
            if (entry.is_directory()) return entry.path();
        return std::nullopt;
    }

    AppFolders folders;
    fs::path speech;
};

TEST_F(RecordingEndToEnd, RecordPauseResumeStop) {
    HeadlessSession session(folders);
    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Quarterly review"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    const auto start_time = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.wait_event("recording-started", 1000ms));

    speak();
    // The speech is transcribed while the recording runs.
    auto update = session.wait_event("transcript-update", kTranscriptionGuard);
    ASSERT_TRUE(update) << "no transcript-update while recording";
    EXPECT_EQ((*update)["payload"]["text"], kModelWord) << update->dump();
    ASSERT_NO_FATAL_FAILURE(wait_for_sentence_end(session, (*update)["payload"]));

    ASSERT_EQ(session.call("pause_recording")["ok"], nullptr);
    speak();  // not recorded
    auto paused = session.call("get_recording_state")["ok"];
    EXPECT_EQ(paused["is_paused"], true) << paused.dump();
    ASSERT_EQ(session.call("resume_recording")["ok"], nullptr);
    const double active_at_resume =
        session.call("get_recording_state")["ok"]["active_duration"].get<double>();
    const auto updates_before_resume = static_cast<std::size_t>(
        std::count_if(session.events().begin(), session.events().end(),
                      [](const Json& e) { return e["event"] == "transcript-update"; }));
    speak();
    std::this_thread::sleep_for(1000ms);

    auto state = session.call("get_recording_state")["ok"];
    const double pause = state["total_pause_duration"].get<double>();
    EXPECT_GT(pause, 2.0) << state.dump();
    EXPECT_NEAR(state["recording_duration"].get<double>() - state["active_duration"].get<double>(), pause,
                0.01);

    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
    ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();

    std::vector<std::string> order;
    std::vector<Json> updates;
    for (const auto& event : session.events()) {
        const std::string name = event["event"];
        if (name == "transcript-update") updates.push_back(event["payload"]);
        if (name == "recording-shutdown-progress" && !event["payload"].contains("detailed"))
            order.push_back(event["payload"]["stage"]);
        if (name == "recording-stopped") order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"stopping_audio", "processing_transcripts", "unloading_model",
                                               "finalizing", "complete", "recording-stopped"}));

    auto folder = meeting_folder();
    ASSERT_TRUE(folder);
    auto metadata = read_json(*folder / "metadata.json");
    auto transcripts = read_json(*folder / "transcripts.json");
    // Every update is saved, in order, with its text and its place in the audio.
    ASSERT_EQ(transcripts["segments"].size(), updates.size()) << transcripts.dump();
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto& segment = transcripts["segments"][i];
        EXPECT_EQ(segment["text"], kModelWord) << segment.dump();
        EXPECT_EQ(segment["text"], updates[i]["text"]);
        EXPECT_DOUBLE_EQ(segment["audio_start_time"].get<double>(),
                         updates[i]["audio_start_time"].get<double>())
            << segment.dump();
    }
    EXPECT_EQ(metadata["status"], "completed") << metadata.dump();
    const double active = metadata["duration_seconds"].get<double>();
    const double audio = probe_duration(*folder / "audio.mp4");
    // The saved audio is the active time, less the capture's start-up delay; the pause is not in it.
    RecordProperty("audio_seconds", std::to_string(audio));
    RecordProperty("active_seconds", std::to_string(active));
    RecordProperty("wall_seconds", std::to_string(wall));
    // Had the pause been recorded, the audio would be longer than the active time.
    EXPECT_LT(audio, active + 0.05);
    EXPECT_GT(audio, active - kStartupDelayBound) << "audio " << audio << " s, active " << active << " s";
    // Speech after the resume sits where it is in audio.mp4: after the audio captured before the pause
    // (less the start-up delay), not shifted by the pause.
    ASSERT_GT(updates.size(), updates_before_resume);
    const double resumed_speech = updates[updates_before_resume]["audio_start_time"].get<double>();
    EXPECT_GT(resumed_speech, active_at_resume - kStartupDelayBound - 0.5) << resumed_speech;
    EXPECT_LT(resumed_speech, active_at_resume + 0.5) << resumed_speech;
    EXPECT_LE(updates.back()["audio_end_time"].get<double>(), audio + 0.05);
    std::printf("audio.mp4 %.3f s, active %.3f s (start-up delay %.3f s), pause %.3f s, wall %.3f s\n", audio,
                active, active - audio, pause, wall);
    EXPECT_EQ(session.finish(), 0);
}

// A termination signal (like Quit or closing the window; SIGHUP when the terminal goes) stops the
// recording and stores it into its interview before the process ends: the next launch has nothing to do.
struct SignalEnding {
    const char* name;
    std::vector<int> signals;
};

void PrintTo(const SignalEnding& ending, std::ostream* os) { *os << ending.name; }

class RecordingEndedBySignal : public RecordingEndToEnd,
                               public ::testing::WithParamInterface<SignalEnding> {};

TEST_P(RecordingEndedBySignal, IsInItsInterviewWhenTheProcessHasExited) {
    std::string id;
    {
        HeadlessSession session(folders);
        id = session.call("api_create_interview", {{"title", "Ended by a signal"}})["ok"].get<std::string>();
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Ended by a signal"},
                                     {"meetingId", id}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        speak();
        ASSERT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
        for (int sig : GetParam().signals) ASSERT_EQ(::kill(session.pid(), sig), 0);
        while (session.next_message(150000ms)) {}  // to the end of its output
        EXPECT_EQ(session.finish(), 0);
    }

    auto folder = meeting_folder();
    ASSERT_TRUE(folder);
    auto metadata = read_json(*folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_EQ(metadata["meeting_id"], id);
    EXPECT_EQ(metadata["saved_in_app"], true) << "stored before the process ended";
    EXPECT_FALSE(fs::exists(*folder / ".checkpoints"));
    EXPECT_GT(probe_duration(*folder / "audio.mp4"), 2.0);
    const auto written = read_json(*folder / "transcripts.json")["segments"];
    ASSERT_FALSE(written.empty());

    HeadlessSession next(folders);
    auto stored = next.call("api_get_meeting", {{"meetingId", id}})["ok"];
    std::vector<double> stored_starts, written_starts;
    for (const auto& t : stored["transcripts"]) stored_starts.push_back(t["audio_start_time"].get<double>());
    for (const auto& s : written) written_starts.push_back(s["audio_start_time"].get<double>());
    std::sort(stored_starts.begin(), stored_starts.end());
    std::sort(written_starts.begin(), written_starts.end());
    EXPECT_EQ(stored_starts, written_starts) << "every segment the core wrote is stored once";
    auto meetings = next.call("api_get_meetings")["ok"];
    ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
    EXPECT_EQ(meetings[0]["folder_path"], folder->string());
    EXPECT_EQ(next.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, RecordingEndedBySignal,
                         ::testing::Values(SignalEnding{"Sigterm", {SIGTERM}},
                                           SignalEnding{"Sighup", {SIGHUP}},
                                           SignalEnding{"SighupTwice", {SIGHUP, SIGHUP}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped, then killed before any page saved it: the next launch puts the transcript into the interview it
// was recorded for, each segment once, and says so.
TEST_F(RecordingEndToEnd, KilledAfterTheStopIsSavedIntoItsInterviewAtTheNextLaunch) {
    std::string id;
    {
        HeadlessSession session(folders);
        id = session.call("api_create_interview", {{"title", "Pre-created interview"}})["ok"]
                 .get<std::string>();
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Killed after the stop"},
                                     {"meetingId", id}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        speak();
        ASSERT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
        auto stopped =
            session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        auto last = session.call("get_last_stopped_recording")["ok"];
        EXPECT_EQ(last["meeting_id"], id) << last.dump();
        ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
        EXPECT_EQ(session.finish(), -SIGKILL);
    }
    auto folder = meeting_folder();
    ASSERT_TRUE(folder);
    auto metadata = read_json(*folder / "metadata.json");
    EXPECT_EQ(metadata["meeting_id"], id);
    EXPECT_EQ(metadata["saved_in_app"], false);
    const auto written = read_json(*folder / "transcripts.json")["segments"];
    ASSERT_FALSE(written.empty());

    HeadlessSession next(folders);
    auto recovered = next.wait_event("recording-recovered", 60000ms);
    ASSERT_TRUE(recovered);
    EXPECT_EQ((*recovered)["payload"]["meeting_id"], id);
    EXPECT_EQ((*recovered)["payload"]["folder_path"], folder->string());
    EXPECT_EQ((*recovered)["payload"]["segments"], written.size());
    auto stored = next.call("api_get_meeting", {{"meetingId", id}})["ok"];
    EXPECT_EQ(stored["title"], "Pre-created interview");
    std::vector<double> stored_starts, written_starts;
    for (const auto& t : stored["transcripts"]) stored_starts.push_back(t["audio_start_time"].get<double>());
    for (const auto& s : written) written_starts.push_back(s["audio_start_time"].get<double>());
    std::sort(stored_starts.begin(), stored_starts.end());
    EXPECT_EQ(stored_starts, written_starts) << "every segment the core wrote is stored once";
    auto meetings = next.call("api_get_meetings")["ok"];
    ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
    EXPECT_EQ(meetings[0]["folder_path"], folder->string());
    EXPECT_EQ(read_json(*folder / "metadata.json")["saved_in_app"], true);
    EXPECT_EQ(next.finish(), 0);
}

// A recording killed outright is finished at the next launch from what reached the disk, and the pages
// hear of it once. Past 30 s, so both a finished checkpoint and the one the encoder closed after the kill
// are in it.
TEST_F(RecordingEndToEnd, AKilledRecordingIsFinishedAtTheNextLaunch) {
    constexpr auto kRecorded = 40s;
    std::vector<Json> updates;
    double recorded_seconds = 0;
    {
        HeadlessSession session(folders);
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Killed"}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        const auto start_time = std::chrono::steady_clock::now();
        speak();
        ASSERT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
        std::this_thread::sleep_until(start_time + kRecorded);
        while (session.next_message(200ms)) {}  // the updates sent before the kill
        ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
        recorded_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
        for (const auto& event : session.events())
            if (event["event"] == "transcript-update") updates.push_back(event["payload"]);
        EXPECT_EQ(session.finish(), -SIGKILL);
    }
    auto folder = meeting_folder();
    ASSERT_TRUE(folder);
    ASSERT_EQ(read_json(*folder / "metadata.json")["status"], "recording");

    HeadlessSession next(folders);
    auto recovered = next.wait_event("recording-recovered", 60000ms);
    ASSERT_TRUE(recovered);
    const auto& payload = (*recovered)["payload"];
    EXPECT_EQ(payload["folder_path"], folder->string());
    EXPECT_EQ(payload["meeting_name"], "Killed");
    EXPECT_EQ(payload["segments"], updates.size());
    const double audio = probe_duration(*folder / "audio.mp4");
    EXPECT_NEAR(payload["audio_seconds"].get<double>(), audio, 0.05);
    std::printf("recorded %.3f s before the kill, recovered audio %.3f s, %zu segments\n", recorded_seconds,
                audio, updates.size());
    RecordProperty("recovered_audio_seconds", std::to_string(audio));
    EXPECT_GT(audio, recorded_seconds - kStartupDelayBound - 1.0);

    auto metadata = read_json(*folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_FALSE(fs::exists(*folder / ".checkpoints"));
    auto transcripts = read_json(*folder / "transcripts.json");
    ASSERT_EQ(transcripts["segments"].size(), updates.size());
    for (std::size_t i = 0; i < updates.size(); ++i)
        EXPECT_EQ(transcripts["segments"][i]["sequence_id"], updates[i]["sequence_id"]);
    // The pages may open that folder by path, and no other.
    EXPECT_EQ(
        next.call("open_recovered_recording_folder", {{"folderPath", folders.app_data().string()}})["err"],
        "Not a recovered recording folder");
    EXPECT_EQ(next.finish(), 0);

    // Once: the next launch finds nothing left to finish.
    HeadlessSession third(folders);
    std::this_thread::sleep_for(5000ms);
    EXPECT_FALSE(third.wait_event("recording-recovered", 100ms));
    EXPECT_EQ(third.finish(), 0);
}

TEST_F(RecordingEndToEnd, UnpluggedMicrophoneKeepsSystemAudio) {
    HeadlessSession session(folders);
    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Unplugged"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    std::this_thread::sleep_for(1000ms);

    testing::VirtualMicPlug mic_plug;
    ASSERT_TRUE(mic_plug.unplug());

    auto error = session.wait_event("recording-error", 5000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["payload"]["errorCode"], "DEVICE_DISCONNECTED") << error->dump();
    Json event = nullptr;
    for (int i = 0; i < 100 && (event == nullptr || event["type"] != "DeviceDisconnected"); ++i) {
        event = session.call("poll_audio_device_events")["ok"];
        if (event == nullptr) std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(event.dump(),
              R"j({"type":"DeviceDisconnected","device_name":"VirtualMic","device_type":"Microphone"})j");
    EXPECT_EQ(session.call("is_recording")["ok"], true);
    std::this_thread::sleep_for(2000ms);

    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
    EXPECT_EQ(stopped["ok"], nullptr) << stopped.dump();
    ASSERT_TRUE(mic_plug.plug_back());
    const auto stopped_event = session.wait_event("recording-stopped", 5000ms);
    ASSERT_TRUE(stopped_event);
    const double received = (*stopped_event)["payload"]["recording_time"].get<double>();
    auto folder = meeting_folder();
    ASSERT_TRUE(folder);
    const double audio = probe_duration(*folder / "audio.mp4");
    const double active = read_json(*folder / "metadata.json")["duration_seconds"].get<double>();
    // System audio kept coming after the microphone vanished (the recording ran about a second before it and
    // two after it was reported), and all of it was mixed into the file: counted in samples, so a slow start
    // of the capture does not matter.
    EXPECT_GT(received, 2.0) << "received " << received << " s";
    EXPECT_GT(audio, received - 0.1) << "audio " << audio << " s, received " << received << " s";
    EXPECT_LT(audio, active + 0.05);
    EXPECT_EQ(session.finish(), 0);
}

// The microphone goes away and, a few seconds later, comes back under the same name: the core records from
// it again by itself. Only the microphone hears speech, and only after its return, so every segment, the
// stored interview and the audio's energy come from the reopened capture.
TEST_F(RecordingEndToEnd, AMicrophoneThatComesBackIsRecordedAgain) {
    std::string id;
    std::vector<Json> written;
    fs::path folder;
    {
        HeadlessSession session(folders);
        id = session.call("api_create_interview", {{"title", "Comes back"}})["ok"].get<std::string>();
        auto started = session.call("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "VirtualMic (input)"},
                                     {"systemDeviceName", "Speakers (output)"},
                                     {"meetingName", "Comes back"},
                                     {"meetingId", id}});
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        std::this_thread::sleep_for(1500ms);

        testing::VirtualMicPlug mic_plug;
        ASSERT_TRUE(mic_plug.unplug());
        auto error = session.wait_event("recording-error", 5000ms);
        ASSERT_TRUE(error);
        EXPECT_EQ((*error)["payload"]["errorCode"], "DEVICE_DISCONNECTED") << error->dump();
        std::this_thread::sleep_for(3000ms);
        ASSERT_TRUE(mic_plug.plug_back());

        auto returned = session.wait_event("recording-device-returned", 20000ms);
        ASSERT_TRUE(returned) << "the microphone was not reopened";
        EXPECT_EQ((*returned)["payload"].dump(),
                  R"j({"deviceType":"Microphone","deviceName":"VirtualMic","reopened":true,)j"
                  R"j("otherLaneRecording":true})j");
        speak_into_microphone();
        const auto heard = session.wait_event("transcript-update", kTranscriptionGuard);
        ASSERT_TRUE(heard) << "nothing heard after the return";
        ASSERT_NO_FATAL_FAILURE(wait_for_sentence_end(session, (*heard)["payload"]));
        auto stopped =
            session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                                [](const Json& e) { return e["event"] == "recording-device-returned"; }),
                  1);

        auto found = meeting_folder();
        ASSERT_TRUE(found);
        folder = *found;
        written = read_json(folder / "transcripts.json")["segments"].get<std::vector<Json>>();
        ASSERT_FALSE(written.empty());
        for (const auto& segment : written) EXPECT_EQ(segment["text"], kModelWord) << segment.dump();
        EXPECT_EQ(session.finish(), 0);
    }

    // The speech is audible where its segments place it; everything before it (the microphone's absence
    // included) is near silence.
    const auto audio = decode_mono(folder / "audio.mp4");
    const double speech_start = written.front()["audio_start_time"].get<double>();
    double speech_level = 0;
    for (const auto& segment : written)
        speech_level = std::max(speech_level, rms(audio, segment["audio_start_time"].get<double>(),
                                                  segment["audio_end_time"].get<double>()));
    const double quiet_level = rms(audio, 0.5, speech_start - 1.0);
    std::printf("speech from %.3f s at RMS %.4f, before it RMS %.6f\n", speech_start, speech_level,
                quiet_level);
    EXPECT_GT(speech_level, 0.01);
    EXPECT_GT(speech_level, 10 * quiet_level);

    // Saved into its interview, each segment once (by the next launch if the exit did not already).
    HeadlessSession next(folders);
    Json stored;
    for (auto limit = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < limit;
         std::this_thread::sleep_for(500ms)) {
        stored = next.call("api_get_meeting", {{"meetingId", id}})["ok"];
        if (stored.is_object() && !stored["transcripts"].empty()) break;
    }
    ASSERT_TRUE(stored.is_object()) << stored.dump();
    std::vector<double> stored_starts, written_starts;
    for (const auto& t : stored["transcripts"]) stored_starts.push_back(t["audio_start_time"].get<double>());
    for (const auto& s : written) written_starts.push_back(s["audio_start_time"].get<double>());
    std::sort(stored_starts.begin(), stored_starts.end());
    EXPECT_EQ(stored_starts, written_starts);
    EXPECT_EQ(next.finish(), 0);
}

}  // namespace
}  // namespace tavelo::recording
