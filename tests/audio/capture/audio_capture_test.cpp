// The capture front end on its own: blocks in, chunks out through the recording state's queue.

#include "audio/recording/audio_capture.h"
#include "audio/recording_state.h"
#include "loudness_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using recording_state::DeviceType;

// Interleaved frames of a tone with the same value on every channel.
std::vector<float> tone_frames(std::size_t frames, std::uint16_t channels, double frequency,
                               std::uint32_t rate, double amplitude, std::size_t first_frame = 0) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v =
            float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(first_frame + i) / rate));
        for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

struct Recording {
    std::shared_ptr<RecordingState> state = RecordingState::create();
    std::optional<AudioReceiver> receiver;
    SharedAudioDevice device =
        std::make_shared<AudioDevice>(AudioDevice{"Test Mic", configuration::DeviceDirection::Input});

    Recording() {
        auto [sender, r] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
        receiver.emplace(std::move(r));
        state->start_recording();
    }
    std::vector<AudioChunk> drain() {
        std::vector<AudioChunk> chunks;
        AudioChunk chunk;
        while (receiver->receive_for(chunk, 0ms) == AudioReceiver::Status::Received)
            chunks.push_back(std::move(chunk));
        return chunks;
    }
};

TEST(AudioCaptureTest, StereoAt44100BecomesMonoChunksAt48000) {
    Recording rec;
    AudioCapture capture(rec.device, rec.state, 44100, 2, DeviceType::Microphone);
    ASSERT_TRUE(capture.needs_resampling());

    // 256-frame blocks: the first only fills the converter's input, the second completes 512 frames.
    capture.process_audio_data(tone_frames(256, 2, 440, 44100, 0.1));
    EXPECT_TRUE(rec.drain().empty());
    EXPECT_EQ(capture.next_chunk_id(), 0u);
    capture.process_audio_data(tone_frames(256, 2, 440, 44100, 0.1, 256));
    auto chunks = rec.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk_id, 0u);
    EXPECT_EQ(chunks[0].sample_rate, 48000u);
    EXPECT_EQ(chunks[0].device_type, DeviceType::Microphone);
    // The converter holds back about half its filter length (128 frames) of input, once.
    EXPECT_NEAR(double(chunks[0].data.size()), (512 - 130) * 48000.0 / 44100.0, 2.0);

    // Ten-millisecond blocks for a second: every chunk holds the output of whole 512-frame blocks.
    std::size_t in_frames = 512, out_samples = chunks[0].data.size();
    for (int b = 0; b < 100; ++b) {
        capture.process_audio_data(tone_frames(441, 2, 440, 44100, 0.1, in_frames));
        in_frames += 441;
    }
    chunks = rec.drain();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunk_id, i + 1);
        const double blocks = std::round(double(chunks[i].data.size()) / (512 * 48000.0 / 44100.0));
        EXPECT_GE(blocks, 1.0);
        EXPECT_NEAR(double(chunks[i].data.size()), blocks * 512 * 48000.0 / 44100.0, 1.0);
        out_samples += chunks[i].data.size();
    }
    EXPECT_NEAR(double(out_samples), double(in_frames / 512 * 512 - 130) * 48000.0 / 44100.0, 2.0);
}

TEST(AudioCaptureTest, At48000EachBlockIsOneChunkOfItsMonoLength) {
    Recording rec;
    AudioCapture capture(rec.device, rec.state, 48000, 2, DeviceType::System);
    capture.process_audio_data(std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f});
    capture.process_audio_data({});  // an empty block is nothing and takes no number
    capture.process_audio_data(std::vector<float>(960, 0.1f));
    auto chunks = rec.drain();
    ASSERT_EQ(chunks.size(), 2u);
    // System audio is captured raw: exactly the down-mix.
    ASSERT_EQ(chunks[0].data.size(), 3u);
    EXPECT_FLOAT_EQ(chunks[0].data[0], 0.3f);
    EXPECT_FLOAT_EQ(chunks[0].data[1], 0.7f);
    EXPECT_FLOAT_EQ(chunks[0].data[2], 1.0f);
    EXPECT_EQ(chunks[0].sample_rate, 48000u);
    EXPECT_EQ(chunks[0].device_type, DeviceType::System);
    EXPECT_EQ(chunks[1].chunk_id, 1u);
    EXPECT_EQ(chunks[1].data.size(), 480u);
}

TEST(AudioCaptureTest, ASteadyToneFromTheMicrophoneComesOutNearTheTargetLoudness) {
    for (double amplitude : {0.005, 0.02, 0.2}) {
        SCOPED_TRACE(amplitude);
        Recording rec;
        AudioCapture capture(rec.device, rec.state, 44100, 2, DeviceType::Microphone);
        ASSERT_TRUE(capture.has_normalizer());
        std::size_t frame = 0;
        std::vector<float> out;
        while (frame < 44100 * 20) {
            capture.process_audio_data(tone_frames(441, 2, 1000, 44100, amplitude, frame));
            frame += 441;
        }
        for (auto& chunk : rec.drain()) out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        std::vector<float> tail(out.end() - 48000 * 5, out.end());
        EXPECT_NEAR(integrated_loudness(tail, 48000), -23.0, 1.0);
        for (float x : out) ASSERT_LE(std::fabs(x), 0.8912509f + 1e-6f);
    }
}

TEST(AudioCaptureTest, NonFiniteSamplesBecomeZeroAndAreCounted) {
    for (std::uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        Recording rec;
        AudioCapture capture(rec.device, rec.state, rate, 2, DeviceType::Microphone);
        auto block = tone_frames(1024, 2, 300, rate, 0.1);
        block[10] = std::numeric_limits<float>::quiet_NaN();
        block[11] = std::numeric_limits<float>::infinity();
        block[500] = -std::numeric_limits<float>::infinity();
        capture.process_audio_data(block);
        capture.process_audio_data(tone_frames(1024, 2, 300, rate, 0.1, 1024));
        EXPECT_EQ(rec.state->get_stats().non_finite_samples, 3u);
        auto chunks = rec.drain();
        ASSERT_FALSE(chunks.empty());
        for (auto& chunk : chunks)
            for (float x : chunk.data) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(AudioCaptureTest, AHugeBlockBecomesOneChunk) {
    Recording rec;
    AudioCapture capture(rec.device, rec.state, 96000, 1, DeviceType::System);
    capture.process_audio_data(tone_frames(96000 * 30, 1, 500, 96000, 0.3));
    auto chunks = rec.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_NEAR(double(chunks[0].data.size()), (96000.0 * 30 - 258) / 2, 2.0);  // less the held-back input
}

TEST(AudioCaptureTest, BlocksOutsideARecordingAreDiscardedAndPausedOnesStillUseNumbers) {
    Recording rec;
    // The system lane, whose chunks hold just what their block captured: the microphone's limiter hands its
    // audio on a look-ahead late, which moves each chunk's edge off the block's.
    AudioCapture capture(rec.device, rec.state, 48000, 1, DeviceType::System);
    // Blocks of 10 ms; the pause covers the second one's capture.
    const auto t0 = std::chrono::steady_clock::now() - std::chrono::milliseconds(30);
    const auto block = [&](int i) { return t0 + std::chrono::milliseconds(10 * i); };
    capture.process_audio_data(std::vector<float>(480, 0.1f), block(0));  // 0
    ASSERT_TRUE(rec.state->pause_recording(block(1)));
    capture.process_audio_data(std::vector<float>(480, 0.1f), block(1));  // 1, captured while paused
    ASSERT_TRUE(rec.state->resume_recording(block(2)));
    capture.process_audio_data(std::vector<float>(480, 0.1f), block(2));  // 2
    auto chunks = rec.drain();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].chunk_id, 0u);
    EXPECT_EQ(chunks[1].chunk_id, 2u);
    EXPECT_NEAR(chunks[1].timestamp, 0.01, 1e-6) << "right after the first block, the pause left out";

    rec.state->stop_recording();
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    EXPECT_EQ(capture.next_chunk_id(), 3u);
}

// The microphone's limiter hands each sample on 10 ms late. A sound that ended right before the source
// stopped is still in it when the stream resumes two seconds on, or when the stream ends: it stays where it
// was captured, not after the gap, and is not lost at the end.
TEST(AudioCaptureTest, WhatTheLimiterDelaysStaysWhereItWasCaptured) {
    for (const bool resumes : {true, false}) {
        SCOPED_TRACE(resumes ? "the source resumes 2 s later" : "the stream ends");
        Recording rec;
        AudioCapture capture(rec.device, rec.state, 48000, 1, DeviceType::Microphone);
        ASSERT_TRUE(capture.has_normalizer());
        const auto t0 = std::chrono::steady_clock::now() - 3s;
        const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
        // 200 ms of blocks of 10 ms, a tone in the last 5 ms.
        for (int i = 0; i < 20; ++i) {
            std::vector<float> block(480, 0.0f);
            if (i == 19) {
                const auto burst = tone_frames(240, 1, 1000, 48000, 0.5);
                std::copy(burst.begin(), burst.end(), block.begin() + 240);
            }
            capture.process_audio_data(block, at(std::chrono::milliseconds(10 * i)));
        }
        if (resumes) {
            for (int i = 0; i < 60; ++i)
                capture.process_audio_data(std::vector<float>(480, 0.0f),
                                           at(std::chrono::milliseconds(2200 + 10 * i)));
        } else {
            capture.end_of_stream();
        }
        // On the timeline, which begins a look-ahead before the first block: the tone at 205-210 ms.
        double first = 1e9, last = -1e9;
        for (const auto& chunk : rec.drain())
            for (std::size_t i = 0; i < chunk.data.size(); ++i)
                if (std::fabs(chunk.data[i]) > 0.05) {
                    first = std::min(first, chunk.timestamp + double(i) / 48000);
                    last = std::max(last, chunk.timestamp + double(i) / 48000);
                }
        EXPECT_NEAR(first, 0.205, 0.001);
        EXPECT_NEAR(last, 0.210, 0.001) << "a piece of the tone went after the gap or was lost";
    }
}

TEST(AudioCaptureTest, RefusedSendsAndStreamErrorsReachTheErrorPolicy) {
    auto state = RecordingState::create();
    auto device = std::make_shared<AudioDevice>(AudioDevice{"Mic", configuration::DeviceDirection::Input});
    std::vector<AudioError> seen;
    state->set_error_callback([&](const AudioError& e, auto) { seen.push_back(e); });
    state->start_recording();
    AudioCapture capture(device, state, 48000, 1, DeviceType::Microphone);

    capture.process_audio_data(std::vector<float>(480, 0.1f));  // no pipeline yet: nothing reported
    EXPECT_TRUE(seen.empty());
    {
        auto [sender, receiver] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
    }
    capture.process_audio_data(std::vector<float>(480, 0.1f));  // receiver gone
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], AudioError::ProcessingFailed);

    capture.handle_stream_error("The audio device is no longer available");
    EXPECT_EQ(seen.back(), AudioError::DeviceDisconnected);
    capture.handle_stream_error("Permission denied");
    EXPECT_EQ(seen.back(), AudioError::PermissionDenied);
    EXPECT_FALSE(state->is_recording());
    EXPECT_TRUE(state->has_fatal_error());
}

}  // namespace
}  // namespace tavelo::audio
