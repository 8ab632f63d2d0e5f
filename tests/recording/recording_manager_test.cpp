// Start, staged stop and the control commands on the simulated platform with real ffmpeg.

#include "audio/capture_backend.h"
#include "pipeline_test_support.h"
#include "recording/recording_control.h"
#include "recording/recording_meeting.h"
#include "recording/recording_recovery.h"
#include "recording/recording_slots.h"
#include "recording/recording_start.h"
#include "recording/staged_stop.h"
#include "recording_fixture.h"
#include "transcription/transcript_update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

using audio::AudioError;
using audio::RecordingState;
using speech_pipeline::SpeechSegmentReceiver;

namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recording_test::decoded_samples;
using recording_test::RecordingFixture;

class RecordingTest : public RecordingFixture {};

TEST_F(RecordingTest, StartRecordStopGivesTheStagesAndACompleteFolder) {
    script->transcribe_ms = 700;  // the flushed segment is still being transcribed while the stop drains
    {
        StartMeetingScope interview("interview-7");
        ASSERT_TRUE(
            start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Weekly sync"));
    }
    EXPECT_EQ(get_recording_meeting_id(), "interview-7");
    EXPECT_TRUE(is_recording());
    auto started = events->named("recording-started");
    ASSERT_EQ(started.size(), 1u);
    // Where the recording stands as it is announced: the capture ran while the start got ready.
    const double announced_at = started[0]["recording_time"].get<double>();
    EXPECT_GE(announced_at, 0.0);
    EXPECT_LE(announced_at, get_recording_state()["active_duration"].get<double>());
    started[0]["recording_time"] = 0;
    EXPECT_EQ(started[0].dump(),
              R"j({"devices":["Desk Mic (input)","Default System Audio"],)j"
              R"j("message":"Recording started with custom devices and parallel processing",)j"
              R"j("recording_time":0,"workers":3})j");
    ASSERT_EQ(meeting_folders().size(), 1u);
    const auto folder = meeting_folders()[0];
    EXPECT_EQ(get_meeting_folder_path(), folder.string());
    EXPECT_EQ(get_recording_meeting_name(), "Weekly sync");

    ASSERT_TRUE(events->wait_for("transcript-update", 1, 10s));
    ASSERT_TRUE(stop_recording(app));
    EXPECT_FALSE(is_recording());

    // Stage events in order, ticker events only inside stage 2, then recording-stopped last.
    std::vector<std::string> stages;
    int ticks = 0;
    std::string last;
    for (const auto& event : events->all()) {
        if (event.name == "recording-shutdown-progress") {
            if (event.payload.contains("detailed")) {
                EXPECT_EQ(stages.back(), "processing_transcripts");
                EXPECT_EQ(event.payload["elapsed_seconds"], ticks);
                ++ticks;
            } else {
                stages.push_back(event.payload["stage"]);
            }
        }
        if (event.name != "transcript-update") last = event.name;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"stopping_audio", "processing_transcripts", "unloading_model",
                                                "finalizing", "complete"}));
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(last, "recording-stopped");
    auto stopped = events->named("recording-stopped").at(0);
    EXPECT_EQ(stopped["folder_path"], folder.string());
    EXPECT_EQ(stopped["meeting_name"], "Weekly sync");

    // Every update, including those transcribed during the stop, is in transcripts.json.
    const auto updates = events->named("transcript-update");
    auto transcripts = read_json(folder / "transcripts.json");
    ASSERT_EQ(transcripts["segments"].size(), updates.size());
    EXPECT_EQ(transcripts["segments"].back()["id"], "seg_" + std::to_string(updates.size() - 1));
    EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
    // The slot is empty again: queries give their empty answers.
    EXPECT_EQ(get_recording_state()["is_recording"], false);
    EXPECT_EQ(get_transcript_history(), Json::array());
}

TEST_F(RecordingTest, StartsThatAreRefused) {
    struct Case {
        const char* what;
        std::optional<std::string> mic;
        std::function<void()> arrange;
        std::string error;
        bool folder_made;
        util::ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"mic name without direction", "Desk Mic", [] {},
         "Invalid microphone device 'Desk Mic': "
         "Device type (input/output) not specified in the name",
         false, util::ErrorKind::Other},
        {"no default input", std::nullopt, [&] { platform->set_default_input(std::nullopt); },
         "No microphone available: No default input device found. Recording requires a microphone.", false,
         util::ErrorKind::NoDevice},
        // Refused before the saver starts: the capture opens first.
        {"mic that does not exist", "Nowhere Mic (input)", [] {}, "", false, util::ErrorKind::NoDevice},
        {"folder cannot be made", "Desk Mic (input)",
         [&] { std::ofstream(recordings_root()) << "a file where the folder should be"; }, "", false,
         util::ErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(recordings_root());
        platform->set_default_input("mic");
        c.arrange();
        auto started = start_recording_with_devices_and_meeting(app, c.mic, std::nullopt, "M");
        ASSERT_FALSE(started);
        if (!c.error.empty())
            EXPECT_EQ(started.error(), c.error);
        else
            EXPECT_EQ(started.error().rfind("Failed to start recording: ", 0), 0u) << started.error();
        EXPECT_EQ(started.error_kind(), c.kind) << started.error();
        EXPECT_EQ(fs::is_directory(recordings_root()) && !meeting_folders().empty(), c.folder_made);
        EXPECT_FALSE(is_recording());
        EXPECT_TRUE(events->named("recording-started").empty());
    }
}

TEST_F(RecordingTest, NoReadyModelEmitsTheErrorAndMakesNoFolder) {
    auto hooks = this->hooks();
    hooks.validate_transcription_model_ready = [](AppHandle&) -> Result<void> {
        return make_error("No model");
    };
    set_recording_hooks(hooks);
    auto started = start_recording_with_meeting_name(app, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No model");
    EXPECT_EQ(started.error_kind(), util::ErrorKind::NotReady);
    EXPECT_EQ(
        events->named("transcription-error").at(0).dump(),
        R"j({"actionable":true,"error":"No model","errorCode":"TRANSCRIPTION_MODEL_NOT_READY",)j"
        R"j("fallbackMessage":"Recording cannot start: No model","i18nKey":"errors.transcriptionInitFailed"})j");
    EXPECT_FALSE(fs::exists(recordings_root()));
}

TEST_F(RecordingTest, OnlyOneOfTwoConcurrentStartsRuns) {
    std::atomic<int> succeeded{0};
    std::vector<std::string> errors;
    std::mutex mutex;
    std::vector<std::thread> starts;
    for (int i = 0; i < 2; ++i)
        starts.emplace_back([&] {
            auto started = start_recording_with_meeting_name(app, "Race");
            std::lock_guard lock(mutex);
            if (started)
                ++succeeded;
            else
                errors.push_back(started.error());
        });
    for (auto& t : starts) t.join();
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(errors, std::vector<std::string>{"Recording already in progress"});
    EXPECT_EQ(meeting_folders().size(), 1u);
    // A start while one runs, or while its stop runs, is refused.
    EXPECT_EQ(start_recording_with_meeting_name(app, "Again").error(), "Recording already in progress");
}

TEST_F(RecordingTest, ASecondStopWaitsForTheFirstAndStagesRunOnce) {
    script->transcribe_ms = 400;
    ASSERT_TRUE(start_recording_with_meeting_name(app, "Twice"));
    ASSERT_TRUE(events->wait_for("transcript-update", 1, 10s));
    Result<void> first, second;
    std::thread a([&] { first = stop_recording(app); });
    std::this_thread::sleep_for(50ms);
    std::thread b([&] { second = stop_recording(app); });
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(events->named("recording-stopped").size(), 1u);
    EXPECT_NE(events->named("recording-stopped")[0]["folder_path"], nullptr);

    // With nothing recording a stop emits nothing.
    events->clear();
    EXPECT_TRUE(stop_recording(app));
    EXPECT_TRUE(events->all().empty());
}

TEST_F(RecordingTest, EmptySlotAnswers) {
    EXPECT_EQ(pause_recording(app).error(), "No recording is currently active");
    EXPECT_EQ(resume_recording(app).error(), "No recording is currently active");
    EXPECT_EQ(update_recording_meeting_name("x").error(), "No recording is currently active");
    EXPECT_FALSE(is_recording_paused());
    EXPECT_EQ(
        get_recording_state().dump(),
        R"j({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,)j"
        R"j("is_recording":false,"recording_duration":null,"total_pause_duration":0.0})j");
    EXPECT_EQ(get_transcript_history(), Json::array());
    EXPECT_EQ(poll_audio_device_events(), nullptr);
    EXPECT_EQ(get_reconnection_status().dump(), R"j({"is_reconnecting":false,"disconnected_device":null})j");
    EXPECT_EQ(get_recording_meeting_name(), std::nullopt);
    EXPECT_EQ(get_recording_meeting_id(), std::nullopt);
    EXPECT_EQ(get_meeting_folder_path(), std::nullopt);
    for (const char* type : {"microphone", "System", "Core Audio"})
        EXPECT_EQ(attempt_device_reconnect(app, "Desk Mic", type).error(),
                  std::string("Invalid device type: ") + type);
    EXPECT_EQ(attempt_device_reconnect(app, "Desk Mic", "Microphone").error(), "Recording not active");
}

TEST_F(RecordingTest, PauseResumeRenameAndState) {
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, std::nullopt, std::nullopt, "Before"));
    EXPECT_EQ(events->named("recording-started").at(0)["devices"],
              Json::array({"Default Microphone", "Default System Audio"}));
    EXPECT_EQ(resume_recording(app).error(), "Recording is not paused");
    ASSERT_TRUE(pause_recording(app));
    EXPECT_EQ(pause_recording(app).error(), "Recording is already paused");
    EXPECT_EQ(events->named("recording-paused").size(), 1u);
    const auto paused_at = events->named("recording-paused")[0];
    EXPECT_EQ(paused_at["message"], "Recording paused");
    EXPECT_TRUE(is_recording_paused());
    auto paused = get_recording_state();
    EXPECT_EQ(paused["is_paused"], true);
    EXPECT_EQ(paused["is_active"], false);
    std::this_thread::sleep_for(300ms);
    auto later = get_recording_state();
    EXPECT_NEAR(later["active_duration"].get<double>(), paused["active_duration"].get<double>(), 0.05);
    EXPECT_GT(later["current_pause_duration"].get<double>(), 0.25);
    ASSERT_TRUE(resume_recording(app));
    // Nothing reaches the pipeline while paused: the pause and the resume stand at the same point of the
    // recording, and the stop no earlier.
    const auto resumed_at = events->named("recording-resumed").at(0);
    EXPECT_EQ(resumed_at["message"], "Recording resumed");
    EXPECT_EQ(resumed_at["recording_time"], paused_at["recording_time"]);
    EXPECT_LE(paused_at["recording_time"].get<double>(), paused["active_duration"].get<double>());
    auto resumed = get_recording_state();
    EXPECT_GT(resumed["total_pause_duration"].get<double>(), 0.25);
    EXPECT_EQ(resumed["current_pause_duration"], nullptr);
    EXPECT_EQ(resumed["is_active"], true);

    ASSERT_TRUE(update_recording_meeting_name(""));
    EXPECT_EQ(get_recording_meeting_name(), "");
    ASSERT_TRUE(stop_recording(app));
    EXPECT_EQ(events->named("recording-stopped").at(0)["meeting_name"], "");
    EXPECT_GE(events->named("recording-stopped").at(0)["recording_time"].get<double>(),
              resumed_at["recording_time"].get<double>());
}

TEST_F(RecordingTest, DeviceEventsAndReconnection) {
    ASSERT_TRUE(
        start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)", "Devices"));
    EXPECT_EQ(platform->open_stream_count(), 2u);

    // A name that is not listed, or listed only in the other direction, is not reconnected.
    EXPECT_EQ(attempt_device_reconnect(app, "Nowhere", "Microphone").value(), false);
    EXPECT_EQ(attempt_device_reconnect(app, "Monitor Out", "Microphone").value(), false);
    EXPECT_EQ(platform->open_stream_count(), 2u);

    // Reconnecting the microphone reopens its stream alone; system audio's goes on untouched.
    const auto calls_before = platform->call_log().size();
    EXPECT_EQ(attempt_device_reconnect(app, "Desk Mic", "Microphone").value(), true);
    const auto calls = platform->call_log();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + std::ptrdiff_t(calls_before), calls.end()),
              (std::vector<std::string>{"close mic", "open mic"}));
    EXPECT_EQ(platform->open_stream_count(), 2u);

    // Unplugging the microphone: the monitor's events come out one per poll, then null; system audio runs on.
    platform->remove_device("mic");
    ASSERT_TRUE(events->wait_for("recording-error", 1, 5s));
    EXPECT_EQ(events->named("recording-error")[0].dump(),
              R"j({"errorCode":"DEVICE_DISCONNECTED","fallbackMessage":"Audio device was disconnected",)j"
              R"j("i18nKey":"errors.deviceDisconnected","isRecoverable":true,"deviceType":"Microphone"})j");
    const Json disconnected =
        Json::parse(R"j({"type":"DeviceDisconnected","device_name":"Desk Mic","device_type":"Microphone"})j");
    std::vector<Json> polled;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::find(polled.begin(), polled.end(), disconnected) == polled.end() &&
         std::chrono::steady_clock::now() < until;) {
        auto event = poll_audio_device_events();
        if (event == nullptr)
            std::this_thread::sleep_for(50ms);
        else
            polled.push_back(event);
    }
    EXPECT_NE(std::find(polled.begin(), polled.end(), disconnected), polled.end());
    EXPECT_EQ(polled.front().dump(), R"j({"type":"DeviceListChanged"})j");
    EXPECT_TRUE(is_recording());
    const auto chunks = [&] {
        auto& slot = recording_manager_slot();
        std::lock_guard lock(slot.mutex);
        return slot.manager->state()->get_stats().chunks_processed;
    };
    const auto before = chunks();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(chunks(), before);
    ASSERT_TRUE(stop_recording(app));
}

// A new default output moves the system lane alone, and the output's removal moves it on to the next one;
// a storm of events that leaves the default where it is moves nothing.
TEST_F(RecordingTest, TheSystemLaneFollowsTheDefaultOutputAndTheMicrophoneStaysWhereItIs) {
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Follows"));
    const auto calls_before = platform->call_log().size();
    for (int i = 0; i < 100; ++i) platform->set_default_output("out");
    platform->add_device(headphones(44100));
    platform->set_default_output("hp");
    ASSERT_TRUE(events->wait_for("recording-device-switched", 1, 10s));
    EXPECT_EQ(
        events->named("recording-device-switched")[0].dump(),
        R"j({"deviceType":"System","deviceName":"Headphones","reopened":true,"otherLaneRecording":true,)j"
        R"j("previousDeviceName":"Monitor Out"})j");

    platform->remove_device("hp");
    platform->set_default_output("out");
    ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 10s));
    EXPECT_EQ(
        events->named("recording-device-returned")[0].dump(),
        R"j({"deviceType":"System","deviceName":"Monitor Out","reopened":true,"otherLaneRecording":true})j");
    // The microphone's stream is never touched; an old system stream ends on its task, in its own time.
    const auto all = platform->call_log();
    std::vector<std::string> opened;
    for (auto call = all.begin() + std::ptrdiff_t(calls_before); call != all.end(); ++call) {
        EXPECT_EQ(call->find("mic"), std::string::npos) << *call;
        if (call->starts_with("open ")) opened.push_back(*call);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"open hp", "open out"}));
    ASSERT_TRUE(stop_recording(app));
    EXPECT_EQ(events->named("recording-device-switched").size(), 1u);
}

// A new default output gone again before the lane records it (its stream ends as its open returns, while the
// default has gone back): the pages hear of no switch to it, only where the lane records again.
TEST_F(RecordingTest, AFollowIsToldOnlyToAnOutputTheLaneRecords) {
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Brief"));
    auto hall_two = headphones(48000);
    hall_two.uid = "two";
    hall_two.name = "Hall Two";
    platform->add_device(hall_two);
    platform->end_streams_at_open("two");
    platform->hold_opens("two");
    platform->set_default_output("two");
    ASSERT_TRUE(platform->wait_for_held_open("two", 10s)) << "the lane did not follow the new default";
    platform->set_default_output("out");
    platform->let_opens("two");
    ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 10s));
    ASSERT_TRUE(stop_recording(app));
    for (const auto& returned : events->named("recording-device-returned"))
        EXPECT_EQ(returned.dump(), R"j({"deviceType":"System","deviceName":"Monitor Out","reopened":true,)j"
                                   R"j("otherLaneRecording":true})j");
    EXPECT_TRUE(events->named("recording-device-switched").empty())
        << events->named("recording-device-switched")[0].dump();
}

// Seconds of `samples` (48 kHz) in 20 ms blocks that hold mostly a sine of `hz`, and where the first and
// the last of them begin.
struct ToneSpan {
    double seconds = 0;
    std::optional<double> first, last;
};
ToneSpan tone_span(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kBlock = 960;
    ToneSpan span;
    for (std::size_t begin = 0; begin + kBlock <= samples.size(); begin += kBlock) {
        double energy = 0, re = 0, im = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const double x = samples[begin + i];
            const double phase = 2 * M_PI * hz * double(i) / 48000.0;
            energy += x * x;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
        }
        // A pure sine of amplitude a has energy n a²/2 and a correlation of magnitude n a / 2.
        if (energy / kBlock < 1e-4 || 2 * (re * re + im * im) / double(kBlock) < 0.6 * energy) continue;
        span.seconds += 0.02;
        const double at = double(begin) / 48000.0;
        if (!span.first) span.first = at;
        span.last = at;
    }
    return span;
}

// The system lane follows a new default output whose stream's first block reaches the program a second
// after it was captured (a server slow to hand over a new stream), while the old output's audio is held
// longer than the lane waits for it: what of the old audio went on meanwhile lies after the new stream's
// first sample. The lane keeps the old output's tone up to the new stream's first sample and the new one's
// from there, all of it, without a hole, on both capture paths.
TEST_F(RecordingTest, AFollowCutsTheOldOutputsAudioAtTheNewStreamsFirstSample) {
    constexpr double kOldHz = 500, kNewHz = 1500;
    constexpr int kNewBlocks = 20;  // of 100 ms, fed after the first, late one of 1 s
    platform->set_generator("mic", [](std::uint64_t, std::uint32_t) { return 0.0f; });
    platform->set_generator("out", [](std::uint64_t frame, std::uint32_t rate) {
        return 0.2f * float(std::sin(2 * M_PI * kOldHz * double(frame) / rate));
    });
    std::uint64_t new_frame = 0;
    std::size_t channels = 1;  // the tap's; the device input takes the device's own
    const auto new_tone = [&](std::size_t frames) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < frames; ++i, ++new_frame)
            samples.insert(samples.end(), channels,
                           0.2f * float(std::sin(2 * M_PI * kNewHz * double(new_frame) / 48000.0)));
        return samples;
    };
    for (auto backend :
         {audio::AudioCaptureBackend::CoreAudio, audio::AudioCaptureBackend::ScreenCaptureKit}) {
        SCOPED_TRACE(std::string(audio::backend_name(backend)));
        audio::backend_config().set(backend);
        events->clear();
        new_frame = 0;
        const auto hp = headphones(48000);
        channels = backend == audio::AudioCaptureBackend::CoreAudio ? 1 : hp.output_config->channels;
        platform->add_device(hp);
        ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Late"));
        std::this_thread::sleep_for(1s);
        platform->hold_opens("hp");
        platform->set_default_output("hp");
        ASSERT_TRUE(platform->wait_for_held_open("hp", 10s)) << "the lane did not follow the new default";
        std::this_thread::sleep_for(1500ms);  // the old output's audio held past what the lane waits for
        const auto calls_before = platform->call_log().size();
        platform->let_opens("hp");
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until && non_mic_opens_since(calls_before).empty();)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(non_mic_opens_since(calls_before), std::vector<std::string>{"open hp"});
        // Its first second comes at once, then a block every 100 ms as it is captured.
        auto captured = std::chrono::steady_clock::now() - 1s;
        platform->feed("hp", new_tone(48000), captured);
        captured += 1s;
        for (int block = 0; block < kNewBlocks; ++block, captured += 100ms) {
            std::this_thread::sleep_until(captured + 100ms);
            platform->feed("hp", new_tone(4800), captured);
        }
        ASSERT_TRUE(events->wait_for("recording-device-switched", 1, 10s));
        ASSERT_TRUE(stop_recording(app));
        const auto folder = meeting_folders().back();
        const auto samples = pipeline_test::decode_mono(folder / "audio.mp4");
        const auto old_span = tone_span(samples, kOldHz), new_span = tone_span(samples, kNewHz);
        std::printf(
            "%s: the old output's tone %.2f s, up to %.2f s; the new one's %.2f of %.2f s, from %.2f s\n",
            std::string(audio::backend_name(backend)).c_str(), old_span.seconds, old_span.last.value_or(-1),
            new_span.seconds, 1.0 + kNewBlocks * 0.1, new_span.first.value_or(-1));
        ASSERT_TRUE(old_span.last && new_span.first);
        EXPECT_GE(new_span.seconds, 1.0 + kNewBlocks * 0.1 - 0.1) << "the new stream's front is missing";
        EXPECT_LE(*new_span.first - *old_span.last, 0.041) << "a hole between the streams";
        EXPECT_LE(*old_span.last, *new_span.first) << "the old output's tone after the new stream's start";
        platform->remove_device("hp");
        platform->set_default_output("out");
        fs::remove_all(folder);
    }
}

// Under the backend that opens it as a device, an output chosen by name is recorded wherever the default is,
// and stays while it is there; once it is gone the lane goes where the default is.
TEST_F(RecordingTest, AnOutputChosenByNameStaysWhileItIsThere) {
    audio::backend_config().set(audio::AudioCaptureBackend::ScreenCaptureKit);
    platform->add_device(headphones(44100));
    platform->set_default_output("hp");
    const auto calls_before = platform->call_log().size();
    ASSERT_TRUE(
        start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)", "Named"));
    platform->set_default_output("out");
    platform->set_default_output("hp");
    platform->remove_device("out");
    ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 10s));
    EXPECT_EQ(
        events->named("recording-device-returned")[0].dump(),
        R"j({"deviceType":"System","deviceName":"Headphones","reopened":true,"otherLaneRecording":true})j");
    EXPECT_EQ(non_mic_opens_since(calls_before), (std::vector<std::string>{"open out", "open hp"}));
    ASSERT_TRUE(stop_recording(app));
    EXPECT_TRUE(events->named("recording-device-switched").empty());
}

TEST_F(RecordingTest, AFatalAudioErrorEndsTheRecordingThroughTheStagedStop) {
    ASSERT_TRUE(start_recording_with_meeting_name(app, "Fatal"));
    {
        auto& slot = recording_manager_slot();
        std::lock_guard lock(slot.mutex);
        slot.manager->state()->report_error(AudioError::PermissionDenied);
    }
    ASSERT_TRUE(events->wait_for("recording-stopped", 1, 10s));
    EXPECT_EQ(events->named("recording-error").at(0)["isRecoverable"], false);
    EXPECT_FALSE(is_recording());
    auto folder = events->named("recording-stopped")[0]["folder_path"];
    ASSERT_TRUE(folder.is_string());
    EXPECT_TRUE(fs::exists(fs::path(folder.get<std::string>()) / "metadata.json"));
}

TEST(RecordingPayloads, DeviceClassesAndErrorPayloads) {
    const std::pair<const char*, const char*> names[] = {{"AirPods Pro", "Bluetooth"},
                                                         {"Jabra BT 500", "Bluetooth"},
                                                         {"External Headphones", "Bluetooth"},
                                                         {"MacBook Pro Microphone", "Wired"},
                                                         {"BTmic", "Wired"},
                                                         {"", "Wired"},
                                                         {"Wireless Mic", "Bluetooth"}};
    for (auto [name, kind] : names) EXPECT_EQ(classify_device_type(name), kind) << name;
    EXPECT_EQ(recording_error_payload(AudioError::BufferOverflow)["isRecoverable"], true);
    EXPECT_EQ(recording_error_payload(AudioError::PermissionDenied).dump(),
              R"j({"errorCode":"PERMISSION_DENIED","fallbackMessage":"Microphone permission denied",)j"
              R"j("i18nKey":"errors.permissionDenied","isRecoverable":false})j");
    EXPECT_EQ(shutdown_progress_payload("complete", "Recording stopped successfully", 100).dump(),
              R"j({"message":"Recording stopped successfully","progress":100,"stage":"complete"})j");
    EXPECT_EQ(default_meeting_name().size(), std::string("Meeting 2025-03-14_09-05-00").size());
}

TEST(RecordingPayloads, TranscriptUpdatesBecomeSaverSegments) {
    transcription::TranscriptUpdate update;
    update.text = "hello";
    update.timestamp = "00:00:07";
    update.sequence_id = 7;
    update.audio_start_time = 1.5;
    update.audio_end_time = 2.0;
    update.duration = 0.5;
    const auto segment = saver_segment(update);
    EXPECT_EQ(segment.id, "seg_7");
    EXPECT_EQ(segment.display_time, "00:00:07");
    EXPECT_EQ(segment.text, "hello");
    EXPECT_EQ(segment.audio_end_time, 2.0);
}

}  // namespace
}  // namespace tavelo::recording

namespace tavelo::recording {
namespace {

// The durations end at the stop (the drain after it is not recording time) and a pause running at the
// stop ends there too.
TEST(RecordingDurations, EndAtTheStopWithTheRunningPauseClosed) {
    auto state = RecordingState::create();
    state->start_recording();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(state->pause_recording());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state->stop_recording();
    const double total = *state->get_recording_duration();
    const double active = *state->get_active_recording_duration();
    const double paused = state->get_total_pause_duration();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(*state->get_recording_duration(), total);
    EXPECT_EQ(*state->get_active_recording_duration(), active);
    EXPECT_GE(paused, 0.19);
    EXPECT_NEAR(active + paused, total, 1e-9);
    EXPECT_NEAR(active, 0.2, 0.05);
}

}  // namespace
}  // namespace tavelo::recording

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingEdgeTest : public recording_test::RecordingFixture {};

TEST_F(RecordingEdgeTest, AMeetingNameNeverLeavesTheRecordingsFolder) {
    const std::string name = "../../etc/" + std::string(300, 'x');
    ASSERT_TRUE(start_recording_with_meeting_name(app, name));
    const auto folder = meeting_folders();
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].parent_path(), recordings_root());
    EXPECT_LE(folder[0].filename().string().size(), 255u);
    EXPECT_EQ(get_recording_meeting_name(), name);  // the name itself is kept for the pages
    ASSERT_TRUE(stop_recording(app));
}

// The folder's path as text: each maximal ill-formed byte sequence becomes one U+FFFD, as everywhere else.
TEST_F(RecordingEdgeTest, AFolderPathThatIsNotUtf8ComesBackWithOneReplacementPerBadSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"stray \xFF\xFE", "stray \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"euro \xE2\x82\xAC", "euro \xE2\x82\xAC"},
    };
    for (const auto& [root_name, shown] : cases) {
        SCOPED_TRACE(shown);
        auto hooks = this->hooks();
        hooks.saver_options = [base = hooks.saver_options, root = folder.path() / root_name] {
            auto options = base();
            options.recordings_root = [root] { return root; };
            return options;
        };
        set_recording_hooks(hooks);
        ASSERT_TRUE(start_recording_with_meeting_name(app, "M"));
        const auto path = get_meeting_folder_path();
        ASSERT_TRUE(path);
        EXPECT_TRUE(path->starts_with(folder.path().string() + "/" + shown + "/")) << *path;
        ASSERT_TRUE(stop_recording(app));
    }
}

TEST_F(RecordingEdgeTest, AStopWhileStartingWaitsAndStopsWhatTheStartMade) {
    auto hooks = this->hooks();
    hooks.validate_transcription_model_ready = [](AppHandle&) -> Result<void> {
        std::this_thread::sleep_for(300ms);
        return {};
    };
    set_recording_hooks(hooks);
    Result<void> started;
    std::thread start([&] { started = start_recording_with_meeting_name(app, "Slow start"); });
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(stop_recording(app));
    start.join();
    ASSERT_TRUE(started);
    EXPECT_FALSE(is_recording());
    EXPECT_EQ(events->named("recording-stopped").size(), 1u);
}

TEST_F(RecordingEdgeTest, ATranscriptionTaskThatFailsDuringTheStopDoesNotStopTheStop) {
    auto hooks = this->hooks();
    hooks.start_transcription_task = [](AppHandle&, SpeechSegmentReceiver receiver, TranscriptSegmentSink) {
        auto shared = std::make_shared<SpeechSegmentReceiver>(std::move(receiver));
        return TranscriptionTask{[shared]() -> Result<void> { return make_error("task panicked"); }};
    };
    set_recording_hooks(hooks);
    ASSERT_TRUE(start_recording_with_meeting_name(app, "Failing queue"));
    ASSERT_TRUE(stop_recording(app));
    EXPECT_EQ(events->named("recording-shutdown-progress").back()["stage"], "complete");
    EXPECT_NE(events->named("recording-stopped").at(0)["folder_path"], nullptr);
    EXPECT_FALSE(is_recording());
}

}  // namespace
}  // namespace tavelo::recording

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The recordings folder on a small file system of its own, which each test fills at the moment it chooses:
// how many bytes a checkpoint takes depends on the encoder, not on the test.
class FullDiskRecordingTest : public recording_test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(recordings_root());
        if (::geteuid() != 0 ||
            ::mount("tavelo-test", recordings_root().c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        mounted_ = true;
    }
    void TearDown() override {
        RecordingFixture::TearDown();
        if (mounted_) ::umount2(recordings_root().c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

// Takes every free byte of the file system holding `folder`.
void fill_disk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(64 * 1024, 'x');
    std::size_t size = block.size();
    while (size > 0) {
        if (::write(fd, block.data(), size) < 0) size /= 2;
    }
    ::close(fd);
}

// The disk fills once the first checkpoint is written.
TEST_F(FullDiskRecordingTest, AStartOnAFullDiskIsRefusedAsSuch) {
    fill_disk(recordings_root() / "filler");
    auto started =
        start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Full disk");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error_kind(), util::ErrorKind::DiskFull) << started.error();
    EXPECT_FALSE(is_recording());
}

TEST_F(FullDiskRecordingTest, IsReportedAtOnceAndTheStopSaysWhatWasLost) {
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Full disk"));
    const auto folder = meeting_folders().at(0);
    const auto first = folder / ".checkpoints" / "audio_chunk_000.mp4";
    const fs::path filler = recordings_root() / "filler";
    const auto written = std::chrono::steady_clock::now() + 90s;
    while (!fs::exists(first)) {
        ASSERT_LT(std::chrono::steady_clock::now(), written);
        std::this_thread::sleep_for(50ms);
    }
    fill_disk(filler);
    ASSERT_TRUE(events->wait_for("recording-error", 1, 90s));
    const auto error = events->named("recording-error").at(0);
    EXPECT_EQ(error["errorCode"], "SAVE_FAILED") << error.dump();
    // ffmpeg's own words ("No space left on device"), or the listed checkpoint that proved unreadable.
    EXPECT_TRUE(error["fallbackMessage"].get<std::string>().starts_with(
        "The recording could not be written to disk: "))
        << error.dump();
    // Reported once for the episode, though the encoder is retried.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(events->named("recording-error").size(), 1u);

    auto stopped = stop_recording(app);
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().find("s of audio not saved"), std::string::npos) << stopped.error();
    EXPECT_EQ(events->named("recording-shutdown-progress").back()["message"],
              "Recording stopped, but not everything was saved");
    EXPECT_EQ(events->named("recording-stopped").size(), 1u);
    EXPECT_FALSE(is_recording());

    // The finished checkpoint stays playable for the next launch's recovery; the rest is not claimed saved.
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(
        std::system(("ffmpeg -v error -xerror -i '" + first.string() + "' -f null - 2>/dev/null").c_str()),
        0);
    const Json stopped_metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(stopped_metadata["status"], "recording");
    ASSERT_TRUE(stopped_metadata["unsaved_audio_seconds"].is_number()) << stopped_metadata.dump();
    const double unsaved = stopped_metadata["unsaved_audio_seconds"].get<double>();
    EXPECT_NE(stopped.error().find(fmt::format("{:.1f} s of audio not saved", unsaved)), std::string::npos)
        << stopped.error();

    // The next launch, with room again: the joined file holds what was saved and ends with it, and the loss
    // it names is the stop's.
    fs::remove(filler);
    events->clear();
    recover_unfinished_recordings(app);
    const auto recovered = events->named("recording-recovered");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_NEAR(recovered[0]["lost_seconds"].get<double>(), unsaved, 0.001) << recovered[0].dump();
    const Json done = read_json(folder / "metadata.json");
    EXPECT_NEAR(done["lost_audio_seconds"].get<double>(), unsaved, 0.001) << done.dump();
    EXPECT_FALSE(done.contains("unsaved_audio_seconds")) << done.dump();
    const double seconds = pipeline_test::probe_duration(folder / "audio.mp4");
    EXPECT_NEAR(recovered[0]["audio_seconds"].get<double>(), seconds, 0.05);
    const auto samples = pipeline_test::decode_mono(folder / "audio.mp4");
    ASSERT_GT(samples.size(), 48000u);
    double energy = 0;
    for (std::size_t i = samples.size() - 48000; i < samples.size() - 4800; ++i)
        energy += samples[i] * samples[i];
    EXPECT_GT(std::sqrt(energy / 43200), 0.05) << "the file ends with silence that was never recorded";
}

// The disk fills at a moment the test chooses: the pages hear of it within a deadline whatever the
// recording was writing, and the stop's reply and event agree that not everything was saved.
TEST_F(FullDiskRecordingTest, TheFirstFailedWriteIsReportedAndTheStopAgreesWithItsEvent) {
    struct Case {
        const char* name;
        bool speech;       // transcripts are written too, not only audio
        bool in_the_stop;  // fills while the stop writes the last checkpoint
    };
    const Case cases[] = {
        {"while recording, with speech", true, false},
        {"while recording, audio only", false, false},
        {"in the stop's last checkpoint", false, true},
    };
    const fs::path filler = recordings_root() / "filler";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        script->segment_every_windows = c.speech ? 2 : 0;
        script->segment_on_flush = c.speech;
        int listener = -1;
        if (c.in_the_stop) {
            listener = app.events().add_listener([&](std::string_view name, const Json& payload) {
                if (name == "recording-shutdown-progress" && payload["stage"] == "finalizing")
                    fill_disk(filler);
            });
        }
        const auto before = meeting_folders();
        ASSERT_TRUE(start_recording_with_meeting_name(app, c.name));
        fs::path folder;
        for (const auto& made : meeting_folders())
            if (std::find(before.begin(), before.end(), made) == before.end()) folder = made;
        ASSERT_FALSE(folder.empty());
        // The encoder is writing its first checkpoint.
        const auto writing = std::chrono::steady_clock::now() + 20s;
        std::error_code ec;
        while (fs::file_size(folder / ".checkpoints" / ".audio_chunk_000.mp4.tmp", ec) == 0 || ec) {
            ASSERT_LT(std::chrono::steady_clock::now(), writing);
            std::this_thread::sleep_for(50ms);
        }
        if (!c.in_the_stop) {
            fill_disk(filler);
            // A deadline, not a measurement: the first failed write comes within a packet of the fill.
            ASSERT_TRUE(events->wait_for("recording-error", 1, 2s));
        }

        auto stopped = stop_recording(app);
        if (listener >= 0) app.events().remove_listener(listener);
        ASSERT_FALSE(events->named("recording-error").empty());
        const auto error = events->named("recording-error").at(0);
        EXPECT_EQ(error["errorCode"], "SAVE_FAILED") << error.dump();
        EXPECT_EQ(error["i18nKey"], "models.downloadDiskFull") << error.dump();
        EXPECT_EQ(error["isRecoverable"], true) << error.dump();

        // The reply says what was lost, and the event hands the pages no folder that was not saved. A last
        // checkpoint that still fits in its file's last page keeps all the audio, and only the join fails.
        ASSERT_FALSE(stopped);
        const std::string& reply = stopped.error();
        const bool audio_lost = reply.find("s of audio not saved") != std::string::npos;
        const bool join_lost = reply.find("audio.mp4 not saved (") != std::string::npos &&
                               reply.find("s of audio kept in the meeting folder") != std::string::npos;
        EXPECT_TRUE(audio_lost || (c.in_the_stop && join_lost)) << reply;
        if (join_lost) {
            EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));
        }
        const auto announced = events->named("recording-stopped");
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0]["folder_path"], nullptr) << announced[0].dump();
        EXPECT_EQ(announced[0]["meeting_name"], nullptr) << announced[0].dump();
        EXPECT_EQ(announced[0]["message"],
                  "Recording stopped - frontend will save after all transcripts received");
        EXPECT_FALSE(is_recording());
        const auto remembered = last_stopped_recording();
        EXPECT_FALSE(remembered && remembered->folder_path) << *remembered->folder_path;

        // What reached the disk stays for the next launch's recovery.
        EXPECT_TRUE(fs::is_directory(folder / ".checkpoints"));
        EXPECT_EQ(read_json(folder / "metadata.json")["status"], "recording");
        fs::remove(filler);
    }
}

// The checkpoints fit but joining them into audio.mp4 does not: the stop fails and says what was kept, its
// event agrees, the metadata names the failure, and the next launch with room finishes the folder.
TEST_F(FullDiskRecordingTest, AJoinThatRunsOutOfRoomIsAFailedStopAndTheNextLaunchRepairsIt) {
    // Room for the last packets of the checkpoint being written, not for a copy of it.
    constexpr std::uintmax_t kHeadroomBytes = 48 * 1024;
    script->segment_every_windows = 0;
    script->segment_on_flush = false;
    const fs::path filler = recordings_root() / "filler";
    const int listener = app.events().add_listener([&](std::string_view name, const Json& payload) {
        if (name != "recording-shutdown-progress" || payload["stage"] != "finalizing") return;
        fill_disk(filler);
        fs::resize_file(filler, fs::file_size(filler) - kHeadroomBytes);
    });
    ASSERT_TRUE(start_recording_with_meeting_name(app, "Joined late"));
    const auto folder = meeting_folders().at(0);
    const auto writing = std::chrono::steady_clock::now() + 60s;
    std::error_code ec;
    while (fs::file_size(folder / ".checkpoints" / ".audio_chunk_000.mp4.tmp", ec) < 3 * kHeadroomBytes ||
           ec) {
        ASSERT_LT(std::chrono::steady_clock::now(), writing);
        std::this_thread::sleep_for(50ms);
    }

    auto stopped = stop_recording(app);
    app.events().remove_listener(listener);
    ASSERT_FALSE(stopped);
    const std::string& reply = stopped.error();
    EXPECT_TRUE(reply.starts_with("Recording stopped, but not everything was saved: audio.mp4 not saved ("))
        << reply;
    EXPECT_NE(reply.find("s of audio kept in the meeting folder, joined at the next launch"),
              std::string::npos)
        << reply;
    EXPECT_EQ(reply.find("s of audio not saved"), std::string::npos)
        << reply;  // every sample was in a checkpoint
    const auto errors = events->named("recording-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorCode"], "SAVE_FAILED") << errors[0].dump();
    EXPECT_EQ(errors[0]["i18nKey"], "models.downloadDiskFull") << errors[0].dump();
    EXPECT_EQ(events->named("recording-shutdown-progress").back()["message"],
              "Recording stopped, but not everything was saved");
    const auto announced = events->named("recording-stopped");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["folder_path"], nullptr) << announced[0].dump();
    EXPECT_TRUE(events->named("recording-saved").empty());
    EXPECT_FALSE(is_recording());

    auto metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "recording");
    EXPECT_EQ("Recording stopped, but not everything was saved: " + metadata.value("save_error", ""), reply);
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
    EXPECT_FALSE(fs::exists(folder / ".audio.mp4.tmp"));
    EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));

    // The next launch, with room again.
    fs::remove(filler);
    events->clear();
    recover_unfinished_recordings(app);
    const auto recovered = events->named("recording-recovered");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0]["folder_path"], folder.string());
    EXPECT_GT(recovered[0]["audio_seconds"].get<double>(), 0.0);
    EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
    metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_FALSE(metadata.contains("save_error")) << metadata.dump();
}

}  // namespace
}  // namespace tavelo::recording

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingSampleCountTest : public recording_test::RecordingFixture {};

// Every sample captured while active reaches audio.mp4: none lost at the start, at a resume or at the stop.
TEST_F(RecordingSampleCountTest, AudioHoldsEveryActiveSample) {
    std::atomic<std::uint64_t> generated{0};
    platform->set_generator("mic", [&generated](std::uint64_t frame, std::uint32_t rate) {
        generated.store(frame + 1);
        return 0.2f * float(std::sin(2 * M_PI * 300.0 * double(frame) / rate));
    });
    // How long the recording was active by the clock, at most: from before the start call to after the
    // pause call, and from before the resume to the stop call.
    using Clock = std::chrono::steady_clock;
    const auto before_start = Clock::now();
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Counted"));
    const auto folder = meeting_folders().at(0);
    const std::uint64_t at_start = generated.load();
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(pause_recording(app));
    const auto after_pause = Clock::now();
    const std::uint64_t at_pause = generated.load();
    std::this_thread::sleep_for(1000ms);
    const std::uint64_t at_resume = generated.load();
    const auto before_resume = Clock::now();
    ASSERT_TRUE(resume_recording(app));
    std::this_thread::sleep_for(2000ms);
    const std::uint64_t at_stop = generated.load();
    const double longest =
        std::chrono::duration<double>((after_pause - before_start) + (Clock::now() - before_resume)).count();
    ASSERT_TRUE(stop_recording(app));
    const std::uint64_t active = (at_pause - at_start) + (at_stop - at_resume);
    const std::uint64_t saved = decoded_samples(folder / "audio.mp4");
    std::printf("generated while active %llu, in audio.mp4 %llu (difference %lld samples, %.3f s)\n",
                static_cast<unsigned long long>(active), static_cast<unsigned long long>(saved),
                static_cast<long long>(saved) - static_cast<long long>(active),
                (double(saved) - double(active)) / 48000.0);
    RecordProperty("active_samples", std::to_string(active));
    RecordProperty("saved_samples", std::to_string(saved));
    // Within a capture block or two of what was generated while active; a lost resume or edge is 0.1 s+.
    // The generator may run behind the clock on a busy machine, and the stop fills the lanes up to the
    // clock's active time, so the file's end is bounded by the clock.
    EXPECT_GE(saved + 2400, active);
    EXPECT_LE(saved, std::uint64_t(longest * 48000) + 4800);
}

}  // namespace
}  // namespace tavelo::recording
