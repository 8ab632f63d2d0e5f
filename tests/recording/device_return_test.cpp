// A device of the running recording that goes away and comes back, on the simulated platform: the core
// reopens its lane once per return, at the device's new rate and channel count, never during the stop,
// without touching the other lane's stream, and tells the pages whether it records again.

#include "recording/device_return.h"
#include "audio/capture_backend.h"
#include "pipeline_test_support.h"
#include "recording/recording_control.h"
#include "recording/recording_start.h"
#include "recording/staged_stop.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioCaptureBackend;
using audio::backend_config;
using audio::DeviceInfo;
using audio::DeviceMonitorType;
using audio::SampleFormat;
using audio::StreamConfig;
using recording_test::decoded_samples;
using Lane = DeviceReturnWatch::Lane;

TEST(DeviceReturnWatch, ReopensOncePerReturn) {
    // Each check of one device: what its lane does, whether it is listed, and whether it is reopened.
    struct Check {
        Lane lane;
        bool present;
        bool reopen;
    };
    const std::vector<Check> checks = {
        {Lane::Live, true, false},
        {Lane::Live, false, false},        // unlisted, its stream's end not yet reported
        {Lane::DeviceGone, false, false},  // gone: waits for the device
        {Lane::DeviceGone, true, true},    // back: reopened once
        {Lane::Live, true, false},
        {Lane::DeviceGone, true, true},  // went and came back between two checks
        {Lane::NoStream, true, false},   // the reopen failed: not tried again while it stays listed
        {Lane::NoStream, false, false},
        {Lane::NoStream, true, true},  // a new return is tried again
        {Lane::Live, false, false},    // a capture that follows the default output came back by itself
        {Lane::Live, true, false},
    };
    DeviceReturnWatch watch;
    for (std::size_t i = 0; i < checks.size(); ++i)
        EXPECT_EQ(watch.due(DeviceMonitorType::Microphone, checks[i].lane, checks[i].present),
                  checks[i].reopen)
            << "check " << i;
    EXPECT_TRUE(watch.due(DeviceMonitorType::SystemAudio, Lane::DeviceGone, true)) << "lanes are apart";

    // A lane that records another device in its device's place goes back once that is listed, also when it
    // went and came back between two checks; a return that failed waits until the device goes and comes back.
    DeviceReturnWatch elsewhere;
    const auto system = DeviceMonitorType::SystemAudio;
    EXPECT_FALSE(elsewhere.due(system, Lane::Elsewhere, false));
    EXPECT_TRUE(elsewhere.due(system, Lane::Elsewhere, true));
    EXPECT_TRUE(elsewhere.due(system, Lane::Elsewhere, true)) << "went and came back between two checks";
    elsewhere.refused(system);
    EXPECT_FALSE(elsewhere.due(system, Lane::Elsewhere, true)) << "refused: not tried again while listed";
    EXPECT_FALSE(elsewhere.due(system, Lane::Elsewhere, false));
    EXPECT_TRUE(elsewhere.due(system, Lane::Elsewhere, true)) << "a new return is tried again";
}

// A reopen that fails right after the loss is tried again (the device may be listed a moment before it can
// be opened); one that fails later is told, and not tried again while the device stays listed.
TEST(DeviceReturnWatch, RetriesAFailedReopenOnlyRightAfterTheLoss) {
    const auto mic = DeviceMonitorType::Microphone;
    const auto t0 = DeviceReturnWatch::Clock::time_point(100s);
    DeviceReturnWatch watch(3s);
    EXPECT_FALSE(watch.retrying(mic, t0)) << "nothing was lost";
    EXPECT_TRUE(watch.due(mic, Lane::DeviceGone, true, t0));
    EXPECT_TRUE(watch.retrying(mic, t0 + 2900ms));
    watch.retry(mic);
    EXPECT_TRUE(watch.due(mic, Lane::NoStream, true, t0 + 250ms)) << "tried again at the next check";
    EXPECT_FALSE(watch.retrying(mic, t0 + 3s)) << "too long after the loss: told";
    EXPECT_FALSE(watch.due(mic, Lane::NoStream, true, t0 + 3250ms)) << "and not tried again while listed";
    EXPECT_FALSE(watch.due(mic, Lane::Live, true, t0 + 10s));
    EXPECT_TRUE(watch.due(mic, Lane::DeviceGone, true, t0 + 20s));
    EXPECT_TRUE(watch.retrying(mic, t0 + 22s)) << "a new loss counts afresh";
    EXPECT_FALSE(watch.retrying(DeviceMonitorType::SystemAudio, t0 + 22s)) << "lanes are apart";
}

class DeviceReturnTest : public recording_test::RecordingFixture {
protected:
    static DeviceInfo device(const char* uid, const char* name, bool input, StreamConfig config) {
        DeviceInfo info;
        info.uid = uid;
        info.name = name;
        info.has_input = input;
        info.has_output = !input;
        (input ? info.input_config : info.output_config) = config;
        return info;
    }

    std::size_t opens_of(const std::string& uid) const { return calls_since(0, "open " + uid); }

    // How often `call` happened from the call log's entry `from` on.
    std::size_t calls_since(std::size_t from, const std::string& call) const {
        const auto log = platform->call_log();
        return static_cast<std::size_t>(
            std::count(log.begin() + std::ptrdiff_t(std::min(from, log.size())), log.end(), call));
    }

    bool streams_open(std::size_t count) const {
        for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;
             std::this_thread::sleep_for(10ms))
            if (platform->open_stream_count() == count) return true;
        return false;
    }

    // Waits until the monitor has listed the devices `count` more times.
    bool checks_pass(int count) const {
        const int until = platform->listing_count() + count;
        for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;
             std::this_thread::sleep_for(10ms))
            if (platform->listing_count() >= until) return true;
        return false;
    }
};

// Five returns, some too short for the monitor to see the device missing: five reopens, one stream per
// device throughout, the other lane's stream never closed or reopened, and the recording going on.
TEST_F(DeviceReturnTest, AFlappingDeviceIsReopenedOncePerReturn) {
    struct Case {
        const char* uid;
        DeviceInfo info;
        const char* lane;
        AudioCaptureBackend backend;
        const char* other_uid;
    };
    const Case cases[] = {
        {"mic", device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32}), "Microphone",
         AudioCaptureBackend::CoreAudio, "out"},
        {"out", device("out", "Monitor Out", false, {48000, 2, SampleFormat::F32}), "System",
         AudioCaptureBackend::ScreenCaptureKit, "mic"},
    };
    const std::chrono::milliseconds absences[] = {20ms, 400ms, 20ms, 400ms, 20ms};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lane);
        events->clear();
        backend_config().set(c.backend);
        ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                             "Flapping"));
        const auto opens_at_start = opens_of(c.uid);
        const auto calls_at_start = platform->call_log().size();
        for (std::size_t i = 0; i < std::size(absences); ++i) {
            platform->remove_device(c.uid);
            std::this_thread::sleep_for(absences[i]);
            platform->add_device(c.info);
            ASSERT_TRUE(events->wait_for("recording-device-returned", i + 1, 10s)) << "return " << i;
            ASSERT_TRUE(checks_pass(3));  // nothing more comes of this return
            EXPECT_EQ(events->named("recording-device-returned").size(), i + 1) << "return " << i;
            EXPECT_EQ(opens_of(c.uid), opens_at_start + i + 1) << "return " << i;
            EXPECT_EQ(platform->open_stream_count(), 2u) << "return " << i;
        }
        for (const auto& returned : events->named("recording-device-returned"))
            EXPECT_EQ(returned, Json({{"deviceType", c.lane},
                                      {"deviceName", *c.info.name},
                                      {"reopened", true},
                                      {"otherLaneRecording", true}}));
        EXPECT_EQ(calls_since(calls_at_start, std::string("close ") + c.other_uid), 0u);
        EXPECT_EQ(calls_since(calls_at_start, std::string("open ") + c.other_uid), 0u);
        EXPECT_EQ(events->named("recording-error").size(), std::size(absences));
        EXPECT_TRUE(is_recording());
        ASSERT_TRUE(stop_recording(app));
        platform->set_default_input("mic");
        platform->set_default_output("out");
    }
}

// A headset's profile flip as PipeWire's server may tell it: the new profile's microphone is listed under the
// same name before the stream on the old one ends, and no word of the server follows that end. Nothing but
// the stream's end asks for a check (the monitor's own are an hour apart): the microphone is reopened at
// once, also when its first opens fail, as a device listed a moment before it can be opened, and the pages
// hear of it once, as a return.
TEST_F(DeviceReturnTest, AStreamThatEndsAfterItsDeviceIsListedAgainIsReopenedAtOnce) {
    auto hooks = this->hooks();
    hooks.monitor_timing.short_interval = 1h;
    hooks.monitor_timing.long_interval = 1h;
    hooks.monitor_timing.soon_for = 1h;  // the failed opens are tried again however slow the machine is
    set_recording_hooks(hooks);
    for (const int failed_opens : {0, 2}) {
        SCOPED_TRACE(failed_opens);
        events->clear();
        ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                             "Flipped"));
        const auto opens = opens_of("mic");
        if (failed_opens > 0) platform->fail_open("mic", "The device is busy", failed_opens);
        platform->end_streams("mic");
        // A guard, not a speed check: without the stream's word the next check is an hour away.
        ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 30s))
            << "the microphone was not reopened";
        EXPECT_EQ(events->named("recording-device-returned")[0], Json({{"deviceType", "Microphone"},
                                                                       {"deviceName", "Desk Mic"},
                                                                       {"reopened", true},
                                                                       {"otherLaneRecording", true}}));
        EXPECT_EQ(opens_of("mic"), opens + 1);
        EXPECT_TRUE(streams_open(2));
        EXPECT_TRUE(is_recording());
        ASSERT_TRUE(stop_recording(app));
        EXPECT_EQ(events->named("recording-device-returned").size(), 1u);
    }
}

// A device that goes away while the microphone's return is being reopened (between the listing that
// found it and the opening): the microphone itself flapping again, or system audio. Once the vanished
// device is back, both lanes record; the lane that did not vanish was never stopped for the other.
TEST_F(DeviceReturnTest, ADeviceGoneWhileTheMicrophoneIsReopenedIsReopenedWhenBack) {
    struct Case {
        const char* vanishing;
        DeviceInfo info;
        const char* lane;
        const char* steady;
        std::size_t steady_closes;  // the microphone's own reopen closes its ended stream
    };
    const Case cases[] = {
        {"mic", device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32}), "Microphone", "out", 0},
        {"out", device("out", "Monitor Out", false, {48000, 2, SampleFormat::F32}), "System", "mic", 1},
    };
    backend_config().set(AudioCaptureBackend::ScreenCaptureKit);  // system audio follows its device
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vanishing);
        events->clear();
        ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                             "Vanishing"));
        platform->remove_device("mic");
        ASSERT_TRUE(events->wait_for("recording-error", 1, 5s));
        const auto calls = platform->call_log().size();
        const int listings = platform->listing_count();
        platform->add_device(device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32}));
        // The check that finds the microphone, then the reopen's own listing: the reopen is under way.
        for (auto limit = std::chrono::steady_clock::now() + 10s;
             platform->listing_count() < listings + 2 && std::chrono::steady_clock::now() < limit;)
            std::this_thread::sleep_for(1ms);
        platform->remove_device(c.vanishing);
        ASSERT_TRUE(checks_pass(3));
        platform->add_device(c.info);
        for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;
             std::this_thread::sleep_for(10ms)) {
            const auto returned = events->named("recording-device-returned");
            if (!returned.empty() && returned.back()["deviceType"] == c.lane) break;
        }
        ASSERT_TRUE(streams_open(2));
        const auto returned = events->named("recording-device-returned");
        ASSERT_FALSE(returned.empty());
        EXPECT_EQ(returned.back()["deviceType"], c.lane);
        for (const auto& r : returned) EXPECT_EQ(r["reopened"], true) << r.dump();
        EXPECT_EQ(returned.back()["otherLaneRecording"], true);
        EXPECT_EQ(calls_since(calls, std::string("close ") + c.steady), c.steady_closes);
        EXPECT_TRUE(is_recording());
        ASSERT_TRUE(stop_recording(app));
    }
}

// An output chosen by name, as each capture backend records it: the default output switches to headphones
// and back, then the named output goes away while the headphones are the default, and comes back as the
// default or beside it. With the process tap (coreaudio) the lane goes where the default goes; with the
// device input (screencapturekit) it stays on the named output while it is listed and goes back to it when it
// is listed again. Each move is told with the device now feeding the lane.
TEST_F(DeviceReturnTest, AnOutputChosenByNameIsFollowedAsItsBackendRecords) {
    struct Row {
        const char* what;
        AudioCaptureBackend backend;
        bool back_as_default;
        std::vector<std::string> told;
        std::vector<std::string> opened;
    };
    const Row rows[] = {
        {"coreaudio, back as the default",
         AudioCaptureBackend::CoreAudio,
         true,
         {"switched Headphones (from Monitor Out)", "switched Monitor Out (from Headphones)",
          "returned Headphones", "switched Monitor Out (from Headphones)"},
         {"open hp", "open out", "open hp", "open out"}},
        {"coreaudio, back beside the default",
         AudioCaptureBackend::CoreAudio,
         false,
         {"switched Headphones (from Monitor Out)", "switched Monitor Out (from Headphones)",
          "returned Headphones"},
         {"open hp", "open out", "open hp"}},
        {"screencapturekit, back as the default",
         AudioCaptureBackend::ScreenCaptureKit,
         true,
         {"returned Headphones", "returned Monitor Out"},
         {"open hp", "open out"}},
        {"screencapturekit, back beside the default",
         AudioCaptureBackend::ScreenCaptureKit,
         false,
         {"returned Headphones", "returned Monitor Out"},
         {"open hp", "open out"}},
    };
    const auto moves = [&] {
        std::vector<std::string> out;
        for (const auto& e : events->all()) {
            if (e.name != "recording-device-switched" && e.name != "recording-device-returned") continue;
            std::string move = (e.name == "recording-device-switched" ? "switched " : "returned ") +
                               e.payload.value("deviceName", "");
            if (!e.payload.value("reopened", false)) move += " (not reopened)";
            if (e.payload.contains("previousDeviceName"))
                move += " (from " + e.payload["previousDeviceName"].get<std::string>() + ")";
            out.push_back(move);
        }
        return out;
    };
    const auto told_at_least = [&](std::size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
            if (moves().size() >= count) return true;
        return false;
    };
    const auto out = device("out", "Monitor Out", false, {48000, 2, SampleFormat::F32});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        events->clear();
        backend_config().set(row.backend);
        const bool follows = row.backend == AudioCaptureBackend::CoreAudio;
        platform->add_device(headphones(48000));
        ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                             "Named"));
        const auto calls_before = platform->call_log().size();
        platform->set_default_output("hp");
        if (follows) {
            ASSERT_TRUE(told_at_least(1));
        }
        platform->set_default_output("out");
        if (follows) {
            ASSERT_TRUE(told_at_least(2));
        }
        platform->remove_device("out");
        platform->set_default_output("hp");
        ASSERT_TRUE(told_at_least(follows ? 3 : 1));
        platform->add_device(out);
        if (row.back_as_default) platform->set_default_output("out");
        ASSERT_TRUE(told_at_least(row.told.size()));
        ASSERT_TRUE(checks_pass(3));  // nothing more comes of the return
        EXPECT_EQ(moves(), row.told);
        EXPECT_EQ(non_mic_opens_since(calls_before), row.opened);
        ASSERT_TRUE(stop_recording(app));
        platform->remove_device("hp");
        platform->set_default_output("out");
    }
}

// Frames the microphone delivers, by rate, while the recording runs on it alone.
struct FrameCount {
    std::atomic<std::uint64_t> at_48k{0};
    std::atomic<std::uint64_t> at_44k{0};
};

// Back as a stereo device at 44.1 kHz: opened at what it offers now, and every frame of it is in the
// audio at the recording's rate, after the frames it gave before it went away and the silence of its
// absence: the file is as long as the recording.
TEST_F(DeviceReturnTest, ADeviceBackWithAnotherRateAndChannelCountIsRecordedAtIt) {
    auto frames = std::make_shared<FrameCount>();
    platform->set_generator("mic", [frames](std::uint64_t frame, std::uint32_t rate) {
        ++(rate == 48000 ? frames->at_48k : frames->at_44k);
        return 0.2f * float(std::sin(2 * M_PI * 300.0 * double(frame) / rate));
    });
    platform->set_default_output(std::nullopt);  // the microphone alone
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Rates"));
    const auto folder = meeting_folders().at(0);
    std::this_thread::sleep_for(1000ms);
    platform->remove_device("mic");
    platform->add_device(device("mic", "Desk Mic", true, {44100, 2, SampleFormat::F32}));
    ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 10s));
    EXPECT_EQ(events->named("recording-device-returned")[0]["otherLaneRecording"], false);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(stop_recording(app));

    const double expected = double(frames->at_48k) + double(frames->at_44k) * 48000.0 / 44100.0;
    const double saved = double(decoded_samples(folder / "audio.mp4"));
    std::printf("frames at 48 kHz %llu, at 44.1 kHz %llu; in audio.mp4 %.0f, expected %.0f\n",
                static_cast<unsigned long long>(frames->at_48k.load()),
                static_cast<unsigned long long>(frames->at_44k.load()), saved, expected);
    EXPECT_GT(frames->at_44k.load(), 44100u);
    // Within a capture block or two, as for a recording that never lost its device.
    EXPECT_GE(saved + 2400, expected);
    const double duration =
        pipeline_test::read_json(folder / "metadata.json")["duration_seconds"].get<double>();
    EXPECT_NEAR(saved / 48000.0, duration, 0.2);
}

// A device that cannot be opened when it comes back: the pages hear so, the other lane goes on, and the
// next return reopens it.
TEST_F(DeviceReturnTest, AReturnThatCannotBeOpenedKeepsTheOtherLane) {
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                         "Unopenable"));
    platform->remove_device("mic");
    auto unreadable = device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32});
    unreadable.input_config.reset();
    unreadable.input_config_error = "The device is busy";
    platform->add_device(unreadable);
    ASSERT_TRUE(events->wait_for("recording-device-returned", 1, 10s));
    EXPECT_EQ(events->named("recording-device-returned")[0], Json({{"deviceType", "Microphone"},
                                                                   {"deviceName", "Desk Mic"},
                                                                   {"reopened", false},
                                                                   {"otherLaneRecording", true}}));
    EXPECT_EQ(platform->open_stream_count(), 1u);
    ASSERT_TRUE(checks_pass(3));
    EXPECT_EQ(events->named("recording-device-returned").size(), 1u) << "not retried while it stays";

    platform->remove_device("mic");
    ASSERT_TRUE(checks_pass(2));  // seen missing
    platform->add_device(device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32}));
    ASSERT_TRUE(events->wait_for("recording-device-returned", 2, 10s));
    EXPECT_EQ(events->named("recording-device-returned")[1]["reopened"], true);
    EXPECT_EQ(platform->open_stream_count(), 2u);
    EXPECT_TRUE(is_recording());
    ASSERT_TRUE(stop_recording(app));
}

// Back while the stop waits for the transcription: the stop closes every stream, and nothing reopens.
TEST_F(DeviceReturnTest, ADeviceBackDuringTheStopIsNotReopened) {
    script->transcribe_ms = 2000;  // the segment the stop's flush closes keeps the stop waiting
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", "Monitor Out (output)",
                                                         "Stopping"));
    platform->remove_device("mic");
    ASSERT_TRUE(events->wait_for("recording-error", 1, 5s));
    const auto opens = platform->call_log().size();
    auto stopping = std::async(std::launch::async, [&] { return stop_recording(app); });
    for (auto limit = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < limit && events->named("recording-shutdown-progress").size() < 2;)
        std::this_thread::sleep_for(10ms);
    platform->add_device(device("mic", "Desk Mic", true, {48000, 1, SampleFormat::F32}));
    ASSERT_TRUE(checks_pass(3));
    ASSERT_TRUE(stopping.get());
    const auto log = platform->call_log();
    EXPECT_EQ(std::count_if(log.begin() + std::ptrdiff_t(opens), log.end(),
                            [](const std::string& call) { return call.starts_with("open "); }),
              0);
    EXPECT_TRUE(events->named("recording-device-returned").empty());
    EXPECT_EQ(platform->open_stream_count(), 0u);
}

}  // namespace
}  // namespace tavelo::recording
