// The microphone capture against the test peers' PulseAudio: espeak speech played into the "micsink"
// null sink reaches us through the "VirtualMic" source as conditioned 48 kHz chunks.

#include "audio/audio_stream_manager.h"
#include "audio/platform/pulse_platform.h"
#include "audio/recording_state.h"
#include "audio_test_support.h"
#include "core/runtime.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using tavelo::core::Runtime;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;

constexpr std::size_t kWindow = 4800;  // 100 ms at 48 kHz

TEST(PulseCaptureTest, SpeechIntoTheVirtualMicrophoneComesOutAsConditionedChunks) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    tavelo::testing::TempDir dir;
    const auto wav = (dir.path() / "speech.wav").string();
    ASSERT_EQ(testing::run_command(
                  "espeak-ng -w '" + wav +
                  "' 'Good morning. Today we review the budget and the hiring plan for the next quarter.'"),
              0);

    auto platform = std::make_shared<PulsePlatform>();
    Runtime runtime(2, 1);
    auto state = RecordingState::create();
    auto [sender, receiver] = unbounded_audio_channel();
    state->set_audio_sender(std::move(sender));
    state->start_recording();
    AudioStreamManager manager(state, StreamEnvironment{platform, &runtime});
    auto mic =
        std::make_shared<AudioDevice>(AudioDevice{"VirtualMic", configuration::DeviceDirection::Input});
    ASSERT_TRUE(manager.start_streams(mic, nullptr));

    std::vector<float> captured;
    auto gather_for = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        AudioChunk chunk;
        while (std::chrono::steady_clock::now() < until) {
            if (receiver.receive_for(chunk, 20ms) != AudioReceiver::Status::Received) continue;
            ASSERT_EQ(chunk.sample_rate, 48000u);
            ASSERT_EQ(chunk.device_type, recording_state::DeviceType::Microphone);
            captured.insert(captured.end(), chunk.data.begin(), chunk.data.end());
        }
    };
    gather_for(2500ms);  // a null sink may take a while to deliver its first data
    const std::size_t before_speech = captured.size();
    std::thread player([&] { testing::run_command("paplay -d micsink '" + wav + "'"); });
    gather_for(6000ms);
    player.join();
    gather_for(500ms);
    ASSERT_TRUE(manager.stop_streams());
    ASSERT_GT(captured.size(), before_speech + 48000u * 3);

    // Loud 100 ms windows only while the speech played: silence before it stays silent.
    std::size_t loud = 0, loud_before = 0;
    double peak_rms = 0;
    for (std::size_t w = 0; w + kWindow <= captured.size(); w += kWindow) {
        const double r = testing::rms(captured, w, w + kWindow);
        peak_rms = std::max(peak_rms, r);
        // A window that straddles the start of playback belongs to neither side.
        if (r > 0.01 && w + kWindow <= before_speech) loud_before += 1;
        if (r > 0.01 && w >= before_speech) loud += 1;
    }
    EXPECT_EQ(loud_before, 0u);
    EXPECT_GE(loud, 15u);  // several seconds of speech, with pauses between words
    EXPECT_LE(peak_rms, 0.8912509);
    for (float x : captured) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(state->error_count(), 0u);
}

}  // namespace
}  // namespace tavelo::audio
