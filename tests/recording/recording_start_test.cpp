// The start on the simulated platform: the capture runs from the start call, so what the microphone hears
// while the model loads is in the file, and the recording's time starts with its first block.

#include "recording/recording_start.h"
#include "audio/audio_channel.h"
#include "audio/recording_state.h"
#include "pipeline_test_support.h"
#include "recording/staged_stop.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioChunk;
using audio::RecordingState;
using recording_test::decoded_samples;

constexpr double kRate = 48000;

class RecordingStartTest : public recording_test::RecordingFixture {};

TEST_F(RecordingStartTest, WhatIsHeardWhileTheModelLoadsIsInTheFile) {
    struct Case {
        const char* what;
        std::chrono::milliseconds load;
    };
    const Case cases[] = {{"a model ready at once", 0ms}, {"a model that takes 0.8 s to load", 800ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(recordings_root());
        std::atomic<std::uint64_t> generated{0};
        platform->set_generator("mic", [&generated](std::uint64_t frame, std::uint32_t rate) {
            generated.store(frame + 1);
            return 0.2f * float(std::sin(2 * M_PI * 300.0 * double(frame) / rate));
        });
        auto hooks = this->hooks();
        hooks.validate_transcription_model_ready = [load = c.load](AppHandle&) -> Result<void> {
            std::this_thread::sleep_for(load);
            return {};
        };
        set_recording_hooks(hooks);
        ASSERT_TRUE(
            start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Greeting"));
        // The microphone was heard before the start returned: from its stream's first frame.
        const std::uint64_t at_start = generated.load();
        EXPECT_GE(double(at_start), kRate * double(c.load.count()) / 1000.0 * 0.9);
        std::this_thread::sleep_for(1000ms);
        const std::uint64_t at_stop = generated.load();
        ASSERT_TRUE(stop_recording(app));

        const auto folder = meeting_folders().at(0);
        const std::uint64_t saved = decoded_samples(folder / "audio.mp4");
        const double duration = read_json(folder / "metadata.json")["duration_seconds"].get<double>();
        std::printf(
            "%s: generated %llu before the start returned, %llu by the stop, %llu in audio.mp4; "
            "duration_seconds %.3f\n",
            c.what, static_cast<unsigned long long>(at_start), static_cast<unsigned long long>(at_stop),
            static_cast<unsigned long long>(saved), duration);
        // Within a capture block or two of everything the stream generated.
        EXPECT_GE(saved + 2400, at_stop);
        EXPECT_LE(saved, at_stop + 4800);
        EXPECT_NEAR(duration, double(saved) / kRate, 0.2);
    }
}

// A start whose model cannot be made ready opens and closes the capture and leaves nothing behind.
TEST_F(RecordingStartTest, AModelThatFailsToLoadLeavesNoCaptureRunning) {
    auto hooks = this->hooks();
    hooks.validate_transcription_model_ready = [](AppHandle&) -> Result<void> {
        return util::make_error("Failed to load model base: bad magic");
    };
    set_recording_hooks(hooks);
    auto started = start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "M");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to load model base: bad magic");
    // The system audio's reading task closes its stream at its next read.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         platform->open_stream_count() > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platform->open_stream_count(), 0u);
    EXPECT_FALSE(fs::exists(recordings_root()));
    EXPECT_TRUE(events->named("recording-started").empty());
    // The next start, with the model ready, records.
    set_recording_hooks(this->hooks());
    ASSERT_TRUE(start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "M"));
    ASSERT_TRUE(stop_recording(app));
}

// The default output switched while the start gets ready (its capture open, its model loading): the system
// lane is on the new output once the recording is published, told as any later switch is, on both paths.
TEST_F(RecordingStartTest, ADefaultOutputSwitchedWhileTheModelLoadsIsFollowed) {
    struct Case {
        const char* what;
        std::function<Result<void>()> start;
    };
    const Case cases[] = {
        {"the devices path",
         [&] {
             return start_recording_with_devices_and_meeting(app, "Desk Mic (input)", std::nullopt, "Switch");
         }},
        {"the default path", [&] { return start_recording_with_meeting_name(app, "Switch"); }},
    };
    const audio::DeviceInfo hp = headphones(48000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events->clear();
        platform->remove_device("hp");
        platform->set_default_output("out");
        auto hooks = this->hooks();
        hooks.validate_transcription_model_ready = [&](AppHandle&) -> Result<void> {
            platform->add_device(hp);
            platform->set_default_output("hp");
            return {};
        };
        set_recording_hooks(hooks);
        const auto calls_before = platform->call_log().size();
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(events->wait_for("recording-device-switched", 1, 10s));
        EXPECT_EQ(
            events->named("recording-device-switched")[0].dump(),
            R"j({"deviceType":"System","deviceName":"Headphones","reopened":true,"otherLaneRecording":true,)j"
            R"j("previousDeviceName":"Monitor Out"})j");
        EXPECT_EQ(non_mic_opens_since(calls_before), (std::vector<std::string>{"open out", "open hp"}));
        ASSERT_TRUE(stop_recording(app));
        EXPECT_EQ(events->named("recording-device-switched").size(), 1u);
    }
}

// The recording's time starts with its first block, not with the stream's opening: what a sound server
// delivers late was never recorded, so the durations and the file's length agree.
TEST(RecordingClock, StartsWithTheFirstBlockThatReachesThePipeline) {
    using Clock = std::chrono::steady_clock;
    const auto elapsed = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    auto state = RecordingState::create();
    auto [sender, receiver] = audio::unbounded_audio_channel();
    state->set_audio_sender(std::move(sender));
    state->start_recording();
    std::this_thread::sleep_for(300ms);  // the stream is open, nothing delivered yet
    const AudioChunk block{std::vector<float>(4800), 0.0, 0, 48000,
                           audio::recording_state::DeviceType::Microphone};
    // Bounds from the test's own readings of the clock around each call, so a slow moment of the machine
    // widens them instead of failing the test.
    const auto before_first = Clock::now();
    ASSERT_TRUE(state->send_audio_chunk(block));
    const double first = *state->get_active_recording_duration();
    const auto after_first = Clock::now();
    EXPECT_GE(first, 0.1);  // the block's own 100 ms, not the 300 ms the stream waited before it
    EXPECT_LE(first, 0.1 + elapsed(before_first, after_first) + 0.001);
    std::this_thread::sleep_for(100ms);
    const auto before_second = Clock::now();
    ASSERT_TRUE(state->send_audio_chunk(block));
    const double second = *state->get_active_recording_duration();
    const auto after_second = Clock::now();
    // Later blocks leave it running on the clock.
    EXPECT_GE(second - first, elapsed(after_first, before_second) - 0.001);
    EXPECT_LE(second - first, elapsed(before_first, after_second) + 0.001);
}

// A start waits for the capture's first block, not for ever: a stop ends the wait.
TEST(RecordingClock, TheWaitForTheFirstBlockEndsWithTheStop) {
    auto state = RecordingState::create();
    state->start_recording();
    std::thread stopper([&] { state->stop_recording(); });
    EXPECT_FALSE(state->wait_for_first_block(std::chrono::hours(1)));
    stopper.join();
}

}  // namespace
}  // namespace tavelo::recording
