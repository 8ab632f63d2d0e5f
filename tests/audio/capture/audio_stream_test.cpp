// Capture streams on the simulated platform: which path each device takes, the start rules, and what a
// vanished device does to the recording.

#include "audio/audio_stream_manager.h"
#include "audio/capture_backend.h"
#include "audio/platform/sim_platform.h"
#include "audio/recording/loudness_normalizer.h"
#include "audio/recording_state.h"
#include "audio_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

using tavelo::core::Runtime;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using configuration::DeviceDirection;
using testing::sim_device;

SharedAudioDevice device(std::string name, DeviceDirection type) {
    return std::make_shared<AudioDevice>(AudioDevice{std::move(name), type});
}

// A recording of its own, and the chunks its lanes delivered so far.
struct RecordedLanes {
    RecordedLanes() {
        auto [sender, r] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
        receiver.emplace(std::move(r));
        state->start_recording();
    }
    // Takes chunks until those whose samples are `value` hold `samples` samples, or `limit` passes; whether
    // they did.
    bool collect_until(float value, std::size_t samples, std::chrono::milliseconds limit) {
        std::size_t have = 0;
        AudioChunk chunk;
        for (const auto until = std::chrono::steady_clock::now() + limit;
             have < samples && std::chrono::steady_clock::now() < until;) {
            if (receiver->receive_for(chunk, 20ms) != AudioReceiver::Status::Received) continue;
            if (!chunk.data.empty() && chunk.data[0] == value) have += chunk.data.size();
            chunks.push_back(std::move(chunk));
        }
        return have >= samples;
    }

    std::shared_ptr<RecordingState> state = RecordingState::create();
    std::optional<AudioReceiver> receiver;
    std::vector<AudioChunk> chunks;
};

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform->add_device(sim_device("mic", "Desk Mic", true, false, TransportType::Usb, 44100, 2));
        platform->add_device(sim_device("out", "Speakers", false, true, TransportType::BuiltIn, 48000, 2));
        platform->set_default_input("mic");
        platform->set_default_output("out");
        auto [sender, r] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
        receiver.emplace(std::move(r));
        state->start_recording();
    }
    void TearDown() override { backend_config().set(AudioCaptureBackend::CoreAudio); }

    // Waits until chunks of `type` hold at least `samples` samples (the tap is read by a task).
    std::vector<AudioChunk> collect(recording_state::DeviceType type, std::size_t samples,
                                    std::chrono::milliseconds limit = 5s) {
        std::vector<AudioChunk> chunks;
        std::size_t have = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        AudioChunk chunk;
        while (have < samples && std::chrono::steady_clock::now() < until) {
            if (receiver->receive_for(chunk, 20ms) != AudioReceiver::Status::Received) continue;
            if (chunk.device_type == type) have += chunk.data.size();
            chunks.push_back(std::move(chunk));
        }
        return chunks;
    }

    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    Runtime runtime{2, 1};
    std::shared_ptr<RecordingState> state = RecordingState::create();
    std::optional<AudioReceiver> receiver;
    StreamEnvironment environment{platform, &runtime};
};

TEST_F(AudioStreamTest, MicrophoneTakesTheDeviceInputAndSystemAudioTheTap) {
    AudioStreamManager manager(state, environment);
    auto mic = device("Desk Mic", DeviceDirection::Input);
    auto system = device("Speakers", DeviceDirection::Output);
    ASSERT_TRUE(manager.start_streams(mic, system));
    EXPECT_EQ(state->get_microphone_device(), mic);
    EXPECT_EQ(state->get_system_device(), system);

    platform->feed("mic", std::vector<float>(441 * 2 * 10, 0.1f));
    auto mic_chunks = collect(recording_state::DeviceType::Microphone, 4000);
    ASSERT_FALSE(mic_chunks.empty());
    for (auto& c : mic_chunks)
        if (c.device_type == recording_state::DeviceType::Microphone) {
            EXPECT_EQ(c.sample_rate, 48000u);
        }

    // The tap is mono at the output's rate and reaches the capture in batches of 1024.
    platform->feed("out", std::vector<float>(2048 * 2, 0.2f));
    auto system_chunks = collect(recording_state::DeviceType::System, 2048);
    std::vector<std::size_t> sizes;
    for (auto& c : system_chunks)
        if (c.device_type == recording_state::DeviceType::System) sizes.push_back(c.data.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024}));

    ASSERT_TRUE(manager.stop_streams());
    ASSERT_TRUE(manager.stop_streams());  // nothing left to stop
    // The tap is closed by its task, which notices the stop within one read.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (platform->open_stream_count() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform->open_stream_count(), 0u);
}

// The tap's first samples reach the capture as they come, not once a batch is full: the lane's first block
// waits for nothing.
TEST_F(AudioStreamTest, TheTapsFirstSamplesGoOnWithoutAWholeBatch) {
    AudioStreamManager manager(state, environment);
    ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
    platform->feed("out", std::vector<float>(100, 0.2f));  // the tap is opened mono
    std::vector<std::size_t> sizes;
    for (auto& c : collect(recording_state::DeviceType::System, 100))
        if (c.device_type == recording_state::DeviceType::System) sizes.push_back(c.data.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100}));
}

TEST_F(AudioStreamTest, UnderScreenCaptureKitSystemAudioIsOpenedLikeADevice) {
    backend_config().set(AudioCaptureBackend::ScreenCaptureKit);
    AudioStreamManager manager(state, environment);
    ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
    platform->feed("out", std::vector<float>(480 * 2, 0.2f));
    auto chunks = collect(recording_state::DeviceType::System, 480);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].data.size(), 480u);  // one chunk per device block, not tap batches
}

// A block 100 ms after the line of the one before is held by the capture clock (a gap, or a late block?).
// Whatever ends the stream's part in the recording, what the clock holds goes into the lane first.
TEST_F(AudioStreamTest, WhatTheCaptureClockHoldsGoesIntoTheLaneBeforeTheStreamLeaves) {
    platform->add_device(sim_device("room", "Room Mic", true, false, TransportType::Usb, 48000, 1));
    const auto room = device("Room Mic", DeviceDirection::Input);
    using End = std::function<void(AudioStreamManager&)>;
    const End stop = [](AudioStreamManager& m) { m.stop_stream(recording_state::DeviceType::Microphone); };
    // Both blocks, then what the limiter's look-ahead still holds at the end.
    const std::size_t whole = 2 * 480 + LoudnessNormalizer::create(1, 48000)->delay();
    // The lane of a stream of its own that gets two blocks of distinct values, the second `second_at` after
    // the first's capture, and then `end`.
    const auto lane_of = [&](std::chrono::milliseconds second_at, const End& end) {
        std::vector<float> lane;
        {
            AudioStreamManager manager(state, environment);
            EXPECT_TRUE(manager.start_streams(room, nullptr));
            // Both captured before the end, as every real block is: a stream opened in its place keeps them.
            const auto t0 = std::chrono::steady_clock::now() - 200ms;
            platform->feed("room", std::vector<float>(480, 0.1f), t0);
            platform->feed("room", std::vector<float>(480, 0.2f), t0 + second_at);
            end(manager);
            for (auto& chunk : collect(recording_state::DeviceType::Microphone, whole))
                lane.insert(lane.end(), chunk.data.begin(), chunk.data.end());
        }
        state->cleanup();
        auto [sender, r] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
        receiver.emplace(std::move(r));
        state->start_recording();
        return lane;
    };
    // The second block right on the line: nothing is held.
    const auto followed = lane_of(10ms, stop);
    ASSERT_EQ(followed.size(), whole);
    struct Case {
        const char* what;
        End end;
    } cases[] = {
        {"drained before the stop", [](AudioStreamManager& m) { m.drain_streams(); }},
        {"the lane reopened or followed",
         [&](AudioStreamManager& m) {
             ASSERT_TRUE(m.start_stream(recording_state::DeviceType::Microphone, room));
         }},
        {"the lane's stream stopped", stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 100 ms after the line, the second block is held; it ends the lane as it would have on the line.
        const auto lane = lane_of(110ms, c.end);
        EXPECT_EQ(lane.size(), whole) << "the held block was dropped or doubled";
        EXPECT_EQ(lane, followed) << "the held block's samples changed";
    }
}

TEST_F(AudioStreamTest, StartRulesForMissingAndFailingDevices) {
    {
        AudioStreamManager manager(state, environment);
        EXPECT_EQ(manager.start_streams(nullptr, nullptr).error(), "No audio streams could be created");
    }
    {
        // A microphone in an unsigned format fails the start before system audio is tried.
        platform->add_device([] {
            auto d = sim_device("u16", "Old Mic", true, false);
            d.input_config->format = SampleFormat::U16;
            return d;
        }());
        AudioStreamManager manager(state, environment);
        auto started = manager.start_streams(device("Old Mic", DeviceDirection::Input),
                                             device("Speakers", DeviceDirection::Output));
        EXPECT_EQ(started.error(), "Unsupported sample format: U16");
        EXPECT_FALSE(manager.has_system_stream());
        EXPECT_EQ(platform->open_stream_count(), 0u);
    }
    {
        // System audio that cannot be opened is only a warning.
        platform->fail_open("out", "the device is busy");
        auto fresh = RecordingState::create();
        AudioStreamManager manager(fresh, environment);
        ASSERT_TRUE(manager.start_streams(device("Desk Mic", DeviceDirection::Input),
                                          device("Speakers", DeviceDirection::Output)));
        EXPECT_TRUE(manager.has_microphone_stream());
        EXPECT_FALSE(manager.has_system_stream());
        EXPECT_TRUE(fresh->get_microphone_device());
        EXPECT_FALSE(fresh->get_system_device());
    }
    {
        AudioStreamManager manager(state, environment);
        EXPECT_EQ(manager.start_streams(device("Nope", DeviceDirection::Input), nullptr).error(),
                  "Device not found: Nope");
    }
}

TEST_F(AudioStreamTest, ARemovedMicrophoneIsReportedAsADisconnectedDevice) {
    std::vector<AudioError> seen;
    std::mutex seen_mutex;
    state->set_error_callback([&](const AudioError& e, auto) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(e);
    });
    AudioStreamManager manager(state, environment);
    ASSERT_TRUE(manager.start_streams(device("Desk Mic", DeviceDirection::Input), nullptr));
    platform->remove_device("mic");
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], AudioError::DeviceDisconnected);
    EXPECT_TRUE(state->is_recording());  // recoverable: the recording goes on
}

TEST_F(AudioStreamTest, ASystemCaptureThatEndsIsReportedAndOpenedAgain) {
    std::atomic<int> errors{0};
    state->set_error_callback([&](const AudioError& e, auto) {
        if (e == AudioError::DeviceDisconnected) ++errors;
    });
    AudioStreamManager manager(state, environment);
    ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
    platform->remove_device("out");
    platform->add_device(sim_device("out2", "Speakers", false, true, TransportType::BuiltIn, 44100, 2));
    platform->set_default_output("out2");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (errors.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(errors.load(), 1);
    // Reopened on the new default output, at its rate.
    std::vector<AudioChunk> chunks;
    while (chunks.empty() && std::chrono::steady_clock::now() < until) {
        platform->feed("out2", std::vector<float>(1024 * 2, 0.2f));
        chunks = collect(recording_state::DeviceType::System, 1, 100ms);
    }
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].sample_rate, 48000u);
    EXPECT_TRUE(state->is_recording());
}

// A sound server that lists outputs but names none its default (PipeWire's until its session manager picks
// one): the lane that follows the default takes its own output, whether it opens again by itself after its
// capture ended or is opened on that output.
TEST_F(AudioStreamTest, WithNoDefaultOutputNamedTheSystemLaneTakesItsOwnOutput) {
    struct Case {
        const char* what;
        bool capture_ends;  // else the lane opens while none is named
        float sound;
    };
    const Case cases[] = {{"opened again after its capture ended", true, 0.2f},
                          {"opened while none is named", false, 0.3f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform->add_device(sim_device("out", "Speakers", false, true, TransportType::BuiltIn, 48000, 2));
        platform->set_default_output(c.capture_ends ? std::optional<std::string>("out") : std::nullopt);
        AudioStreamManager manager(state, environment);
        ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
        std::string recorded = "out";
        if (c.capture_ends) {
            platform->set_default_output(std::nullopt);
            platform->remove_device("out");
            recorded = "back";
            platform->add_device(
                sim_device(recorded, "Speakers", false, true, TransportType::BuiltIn, 48000, 2));
        }
        bool heard = false;
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             !heard && std::chrono::steady_clock::now() < until;) {
            platform->feed(recorded, std::vector<float>(1024 * 2, c.sound));
            for (const auto& chunk : collect(recording_state::DeviceType::System, 1, 100ms))
                heard = heard || (chunk.device_type == recording_state::DeviceType::System &&
                                  !chunk.data.empty() && chunk.data[0] == c.sound);
        }
        EXPECT_TRUE(heard) << "the lane records nothing of its output";
        platform->remove_device(recorded);
    }
}

// A stream opened on the lane in another's place (the system lane following a new default output) has the
// lane from its opening on: nothing the old output captured while the new stream was being opened is placed
// after the new stream's first block, on both capture paths.
TEST_F(AudioStreamTest, AStreamOpenedInAnothersPlaceHasTheLaneFromItsFirstBlockOn) {
    constexpr float kOld = 0.1f, kNew = 0.7f;
    platform->add_device(sim_device("hp", "Headphones", false, true, TransportType::Usb, 48000, 2));
    platform->set_generator("out", [](std::uint64_t, std::uint32_t) { return kOld; });
    platform->set_generator("hp", [](std::uint64_t, std::uint32_t) { return kNew; });
    platform->delay_open("hp", 100ms);  // the old stream goes on delivering meanwhile
    for (auto backend : {AudioCaptureBackend::CoreAudio, AudioCaptureBackend::ScreenCaptureKit}) {
        SCOPED_TRACE(std::string(backend_name(backend)));
        backend_config().set(backend);
        platform->set_default_output("out");
        RecordedLanes lanes;
        auto& chunks = lanes.chunks;
        auto collect_until = [&](float value, std::size_t samples) {
            return lanes.collect_until(value, samples, 5s);
        };
        AudioStreamManager manager(lanes.state, environment);
        ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
        ASSERT_TRUE(collect_until(kOld, 4800));
        platform->set_default_output("hp");
        ASSERT_TRUE(manager.start_stream(recording_state::DeviceType::System,
                                         device("Headphones", DeviceDirection::Output)));
        ASSERT_TRUE(collect_until(kNew, 9600));
        ASSERT_TRUE(manager.stop_streams());

        const auto first_new = std::find_if(chunks.begin(), chunks.end(),
                                            [&](const AudioChunk& c) { return c.data[0] == kNew; });
        ASSERT_NE(first_new, chunks.end());
        for (const auto& chunk : chunks) {
            if (chunk.data[0] != kOld) continue;
            const double end = chunk.timestamp + double(chunk.data.size()) / chunk.sample_rate;
            EXPECT_LE(end, first_new->timestamp + 1.0 / 48000)
                << "the old output's block at " << chunk.timestamp << " s overlaps the new stream's first at "
                << first_new->timestamp << " s";
        }
    }
}

// The tap follows what the computer plays: opened for an output that is no longer the default (a default of
// a moment), it taps the default of now, and the lane names the output it records.
TEST_F(AudioStreamTest, ATapOpenedForAnOutputNamesTheOneItRecords) {
    platform->add_device(sim_device("hp", "Headphones", false, true, TransportType::Usb, 48000, 2));
    AudioStreamManager manager(state, environment);
    ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
    ASSERT_TRUE(manager.start_stream(recording_state::DeviceType::System,
                                     device("Headphones", DeviceDirection::Output)));
    ASSERT_TRUE(state->get_system_device());
    EXPECT_EQ(state->get_system_device()->name, "Speakers");
    EXPECT_EQ(manager.opened_uid(recording_state::DeviceType::System), "out");
    EXPECT_TRUE(manager.records(recording_state::DeviceType::System));
    ASSERT_TRUE(manager.stop_streams());
}

// The stream that is replaced keeps the lane while the new one opens, however long that takes: an open
// held for 2 s of the old output's audio and then let through gives the lane the old audio up to the new
// stream's first sample and the new audio from there, and an open held as long that fails leaves the old
// stream's audio whole. Either way the lane has no hole and no overlap, on both capture paths.
TEST_F(AudioStreamTest, AReplacedStreamKeepsTheLaneUntilTheNewStreamsFirstSample) {
    constexpr float kOld = 0.1f, kNew = 0.7f;
    constexpr std::size_t kHeldOpen = 2 * 48000;  // the old output's audio captured while the open waits
    platform->add_device(sim_device("hp", "Headphones", false, true, TransportType::Usb, 48000, 2));
    platform->set_generator("out", [](std::uint64_t, std::uint32_t) { return kOld; });
    platform->set_generator("hp", [](std::uint64_t, std::uint32_t) { return kNew; });
    for (auto backend : {AudioCaptureBackend::CoreAudio, AudioCaptureBackend::ScreenCaptureKit})
        for (const bool opens : {true, false}) {
            SCOPED_TRACE(std::string(backend_name(backend)) +
                         (opens ? ", opened after 2 s" : ", the open fails"));
            backend_config().set(backend);
            platform->set_default_output("out");
            RecordedLanes lanes;
            auto& chunks = lanes.chunks;
            auto collect_until = [&](float value, std::size_t samples) {
                return lanes.collect_until(value, samples, 10s);
            };
            AudioStreamManager manager(lanes.state, environment);
            ASSERT_TRUE(manager.start_streams(nullptr, device("Speakers", DeviceDirection::Output)));
            ASSERT_TRUE(collect_until(kOld, 4800));

            platform->hold_opens("hp");
            platform->set_default_output("hp");
            auto opening = std::async(std::launch::async, [&] {
                return manager.start_stream(recording_state::DeviceType::System,
                                            device("Headphones", DeviceDirection::Output));
            });
            ASSERT_TRUE(platform->wait_for_held_open("hp", 5s));
            const bool kept = collect_until(kOld, kHeldOpen);
            if (!opens) platform->fail_open("hp", "The device is busy");
            platform->let_opens("hp");
            ASSERT_TRUE(kept) << "the old stream's audio while the new one opened is missing";
            const auto opened = opening.get();
            EXPECT_EQ(bool(opened), opens);
            if (opens) {
                ASSERT_TRUE(collect_until(kNew, 9600));
            } else {
                ASSERT_TRUE(collect_until(kOld, 9600)) << "the old stream did not go on";
            }
            ASSERT_TRUE(manager.stop_streams());
            platform->let_opens("hp");
            platform->fail_open("hp", "");

            std::erase_if(chunks, [](const AudioChunk& c) { return c.data.empty(); });
            ASSERT_FALSE(chunks.empty());
            std::size_t new_chunks = 0;
            for (std::size_t i = 1; i < chunks.size(); ++i) {
                const auto& before = chunks[i - 1];
                const double end = before.timestamp + double(before.data.size()) / before.sample_rate;
                // Within the rounding of a cut to a whole sample.
                EXPECT_NEAR(chunks[i].timestamp, end, 1.5 / 48000)
                    << "chunk " << i << " (" << chunks[i].data[0] << ") after " << before.data[0];
                if (chunks[i].data[0] == kNew) ++new_chunks;
                EXPECT_FALSE(before.data[0] == kNew && chunks[i].data[0] == kOld) << "chunk " << i;
            }
            EXPECT_EQ(new_chunks > 0, opens);
        }
}

TEST(CaptureBackendTest, TextIdentifiersRoundTrip) {
    EXPECT_EQ(backend_from_string("CoreAudio"), AudioCaptureBackend::CoreAudio);
    EXPECT_EQ(backend_from_string("core_audio"), AudioCaptureBackend::CoreAudio);
    EXPECT_EQ(backend_from_string("ScreenCaptureKit"), AudioCaptureBackend::ScreenCaptureKit);
    EXPECT_FALSE(backend_from_string("Core Audio"));
    for (auto b : all_backends()) EXPECT_EQ(backend_from_string(backend_id(b)), b);
}

}  // namespace
}  // namespace tavelo::audio
