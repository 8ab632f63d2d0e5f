// Capture conditioning throughput: 44.1 kHz stereo microphone blocks in, 48 kHz mono chunks out, with
// the converter, the high-pass filter and loudness normalisation. The "x_realtime" counter is seconds
// of audio conditioned per second on one core.

#include "audio/recording/audio_capture.h"
#include "audio/recording/high_pass_filter.h"
#include "audio/recording/loudness_normalizer.h"
#include "audio/recording_state.h"
#include "audio/resample.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {
using namespace tavelo::audio;
using namespace std::chrono_literals;

constexpr std::uint32_t kDeviceRate = 44100;
// 441 frames is a hundredth of kDeviceRate, so 100 blocks make 44100 frames, exactly what
// stereo_second() returns. The three constants must change together, or the blocks run past the
// input or leave part of it unread.
constexpr std::size_t kBlockFrames = 441;         // 10 ms, as a sound server hands them over
constexpr std::size_t kBlocksPerIteration = 100;  // one second of audio

// Speech-like input: a few tones with noise, the same on both channels plus a little difference.
std::vector<float> stereo_second() {
    // The fixed seed gives every run the same samples, so results can be compared between runs.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(kDeviceRate * 2);
    for (std::size_t i = 0; i < kDeviceRate; ++i) {
        const double t = double(i) / kDeviceRate;
        const float v = float(0.1 * std::sin(2 * std::numbers::pi * 180 * t) +
                              0.05 * std::sin(2 * std::numbers::pi * 900 * t)) +
                        noise(rng);
        // Samples are interleaved left, right; the right is the left at 0.9 with a second noise
        // draw, so the channels are close but not equal.
        out[2 * i] = v;
        out[2 * i + 1] = v * 0.9f + noise(rng);
    }
    return out;
}

void BM_MicrophoneConditioning(benchmark::State& bench) {
    auto recording = RecordingState::create();
    auto [sender, receiver] = unbounded_audio_channel();
    recording->set_audio_sender(std::move(sender));
    recording->start_recording();
    auto device =
        std::make_shared<AudioDevice>(AudioDevice{"Bench Mic", configuration::DeviceDirection::Input});
    AudioCapture capture(device, recording, kDeviceRate, 2, recording_state::DeviceType::Microphone);
    const auto input = stereo_second();
    AudioChunk chunk;
    for (auto _ : bench) {
        // Offsets count samples, not frames, hence the factor 2: the last block, b = 99, starts at
        // 87318 and ends at 88200, the input's size.
        for (std::size_t b = 0; b < kBlocksPerIteration; ++b)
            capture.process_audio_data(
                std::span<const float>(input).subspan(b * kBlockFrames * 2, kBlockFrames * 2));
        // The zero timeout ends the loop once nothing is waiting. Draining in every iteration
        // keeps chunks from piling up in the unbounded channel.
        while (receiver.receive_for(chunk, 0ms) == AudioReceiver::Status::Received)
            benchmark::DoNotOptimize(chunk.data.data());
    }
    // One iteration conditions one second of audio, so iterations per second is already the
    // real-time factor.
    bench.counters["x_realtime"] =
        benchmark::Counter(double(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MicrophoneConditioning)->Unit(benchmark::kMillisecond);

// The parts alone, to see where the time goes.
void BM_ConverterOnly(benchmark::State& bench) {
    const double ratio = 48000.0 / kDeviceRate;
    auto converter = SincResampler::create(ratio, kMaxRelativeRatio, resample_parameters(ratio), 512).value();
    std::vector<float> mono(kDeviceRate);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = float(std::sin(0.05 * double(i)));
    std::vector<float> out;
    for (auto _ : bench) {
        // clear() keeps the capacity, so later iterations don't pay for growing the vector again.
        out.clear();
        // Only whole blocks of 512, the size given to create(), are fed: 86 of them, 44032
        // samples, with the last 68 left out.
        for (std::size_t offset = 0; offset + 512 <= mono.size(); offset += 512)
            (void)converter.process(std::span<const float>(mono).subspan(offset, 512), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts only the samples fed: 44032 / 44100, about 0.998 s of audio per iteration.
    bench.counters["x_realtime"] =
        benchmark::Counter(double(bench.iterations()) * double(mono.size() / 512 * 512) / kDeviceRate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConverterOnly)->Unit(benchmark::kMillisecond);

void BM_FilterAndNormaliserOnly(benchmark::State& bench) {
    HighPassFilter filter(80.0f, 48000);
    auto normalizer = LoudnessNormalizer::create(1, 48000).value();
    std::vector<float> second(48000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = float(0.1 * std::sin(0.05 * double(i)));
    for (auto _ : bench) {
        // Both stages overwrite their input, so each iteration starts from a fresh copy; otherwise
        // it would process the previous one's output. The copy is part of the measured time.
        auto work = second;
        filter.process_in_place(work);
        normalizer.normalize_in_place(work);
        benchmark::DoNotOptimize(work.data());
    }
    bench.counters["x_realtime"] =
        benchmark::Counter(double(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterAndNormaliserOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
