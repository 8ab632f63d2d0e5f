// The Parakeet decode on the generated model (an identity encoder and a one-step decoder-joint with a
// vocabulary of 1,025 tokens) over 10 s of audio. The model is not real, so the figures show what our
// side costs: one preprocessor and encoder run per call plus one decoder-joint run per step, at 1, 2
// and 11 steps per 80 ms frame.
#include "parakeet_engine/parakeet_model.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavelo;

constexpr double kAudioSeconds = 10.0;
constexpr std::size_t kFrameSamples = 1280;
constexpr std::size_t kVocab = 1025;
constexpr std::size_t kBlank = kVocab - 1;

const fs::path& model_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "parakeet-bench-XXXXXX").string();
        fs::path folder = ::mkdtemp(tmpl.data());
        const fs::path generator = TAVELO_PARAKEET_GENERATOR;
        std::string command = "/usr/bin/python3 '" + generator.string() + "' '" + folder.string() +
                              "' --vocab " + std::to_string(kVocab);
        if (std::system(command.c_str()) != 0) std::abort();
        return folder;
    }();
    return dir;
}

// Every frame: blank only (1 step), one token then blank (2 steps), or two tied tokens that alternate
// until the cap of ten emissions (11 steps with the blank of the next frame's first step counted there).
std::vector<float> bench_audio(int steps_per_frame) {
    const std::size_t frames = static_cast<std::size_t>(kAudioSeconds * 16000) / kFrameSamples;
    std::vector<float> samples(frames * kFrameSamples, 0.0f);
    for (std::size_t t = 0; t < frames; ++t) {
        float* frame = samples.data() + t * kFrameSamples;
        frame[kBlank] = 1.0f;
        const std::size_t token = 1 + (t % 500);
        if (steps_per_frame >= 2) frame[token] = 2.0f;
        if (steps_per_frame > 2) frame[token + 500] = 2.0f;
    }
    return samples;
}

void BM_ParakeetDecode(benchmark::State& state) {
    auto model = parakeet_engine::ParakeetModel::create(model_dir(), true);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const auto audio = bench_audio(static_cast<int>(state.range(0)));
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto result = (*model)->transcribe_samples(audio);
        if (!result) state.SkipWithError(result.error().c_str());
        tokens = result ? result->tokens.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    // Wall time per second of audio: the real-time factor.
    state.counters["rtf"] = benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParakeetDecode)->Arg(1)->Arg(2)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
