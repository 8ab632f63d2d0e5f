// Cost of the system-audio path per second of audio (48 kHz mono). The "pct_core" counter is the share
// of one core that path takes while audio flows in real time; the target is under 0.5 %.
//
//   system_audio_ring_path: the audio callback's work (rate check, ring write, coalesced wake-up) plus
//                           the reader taking batches of 1024 samples, for 100 callbacks of 10 ms.
//   system_audio_pulse:     the whole client side against a real PulseAudio server (its loop thread, the
//                           callback and the reader), measured as process CPU time per second of audio.
//                           Needs a server (run under scripts/ci-peers); reports an error otherwise.

#include "audio/capture/output_monitor_capture.h"
#include "audio/platform/pulse_platform.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <vector>

namespace {
using namespace std::chrono_literals;
using tavelo::audio::AudioContext;

constexpr std::size_t kRateHz = 48000;
constexpr std::size_t kCallbackFrames = 480;  // 10 ms
constexpr std::size_t kBatch = 1024;

void system_audio_ring_path(benchmark::State& state) {
    AudioContext context;
    context.format_rate_hz = kRateHz;
    context.sample_rate->store(kRateHz);
    std::vector<float> block(kCallbackFrames);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(i % 97) / 97.0f - 0.5f;
    std::vector<float> batch(kBatch);
    bool woken = false;
    for (auto _ : state) {
        for (std::size_t cb = 0; cb < kRateHz / kCallbackFrames; ++cb) {
            tavelo::audio::audio_proc(context, block.data(), block.size(), 1, kRateHz,
                                      std::chrono::steady_clock::now());
            // The reader runs after each wake-up and drains what is there, then waits again.
            while (std::size_t n = context.ring.read(batch)) benchmark::DoNotOptimize(batch.data() + n);
            {
                std::lock_guard lock(context.waker_state->mutex);
                context.waker_state->notified = false;
                context.waker_state->waker = [&woken] { woken = true; };
            }
        }
    }
    state.SetLabel("time = CPU per second of audio");
}
BENCHMARK(system_audio_ring_path)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void system_audio_pulse(benchmark::State& state) {
    auto platform = std::make_shared<tavelo::audio::PulsePlatform>();
    auto capture = tavelo::audio::CoreAudioCapture::create(platform);
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    auto started = tavelo::audio::CoreAudioCapture::stream(std::move(capture).value());
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto stream = std::move(started).value();
    const std::size_t rate = stream->sample_rate();
    std::vector<float> batch(kBatch);
    // Null sinks take a moment before the first data.
    for (int i = 0; i < 50 && stream->read(batch, 100ms).count == 0; ++i) {}
    double total_cpu = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        std::size_t got = 0;
        while (got < rate) {
            auto r = stream->read(batch, 200ms);
            if (r.ended) {
                state.SkipWithError("the stream ended");
                return;
            }
            got += r.count;
        }
        const double cpu = process_cpu_seconds() - cpu_before;
        total_cpu += cpu;
        state.SetIterationTime(cpu);
    }
    state.counters["pct_core"] = 100.0 * total_cpu / double(state.iterations());
}
BENCHMARK(system_audio_pulse)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
