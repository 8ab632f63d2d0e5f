// The streaming speech segmenter on an hour of 48 kHz audio fed in the recording
// pipeline's 600 ms windows, in CPU time of the whole process (model threads included).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "speech_pipeline/vad/continuous_vad_processor.h"

namespace {

constexpr uint32_t kRateHz = 48000;
constexpr std::size_t kWindowSamples = 28800;  // 600 ms
constexpr std::size_t kPatternSeconds = 60;
constexpr double kAudioSeconds = 3600;

// One minute of speech-like audio: 3 s of a voiced buzz (120 Hz harmonics,
// syllable-rate envelope) then 2 s of faint noise, repeated.
std::vector<float> speech_like_minute() {
    std::vector<float> out(kPatternSeconds * kRateHz);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRateHz;
        const double in_cycle = std::fmod(t, 5.0);
        float sample = noise(random);
        if (in_cycle < 3.0) {
            double buzz = 0;
            for (int h = 1; h <= 12; ++h) buzz += std::sin(2 * std::numbers::pi * 120.0 * h * t) / h;
            const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
            sample += static_cast<float>(0.2 * envelope * buzz);
        }
        out[i] = sample;
    }
    return out;
}

void BM_SegmentAnHourAt48kHz(benchmark::State& state) {
    const auto minute = speech_like_minute();
    std::size_t segments = 0;
    for (auto _ : state) {
        auto processor = tavelo::speech_pipeline::vad::ContinuousVadProcessor::create(kRateHz, 400);
        if (!processor) {
            state.SkipWithError(processor.error().c_str());
            return;
        }
        const std::size_t windows = static_cast<std::size_t>(kAudioSeconds * kRateHz) / kWindowSamples;
        for (std::size_t w = 0; w < windows; ++w) {
            const std::size_t at = (w * kWindowSamples) % minute.size();
            auto r = processor->process_audio(std::span<const float>(minute).subspan(at, kWindowSamples));
            if (!r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
            segments += r->size();
        }
        auto rest = processor->flush();
        if (rest) segments += rest->size();
    }
    // Seconds of audio per CPU second: the real-time multiple.
    state.counters["realtime_multiple"] = benchmark::Counter(
        kAudioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments"] = static_cast<double>(segments) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SegmentAnHourAt48kHz)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
