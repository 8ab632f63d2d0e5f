// The Whisper transcription path against bare whisper.cpp calls with the same parameters and one state per
// call, on a random-weight model of the "tiny" shape and 10 s of audio. The difference is our overhead.
#include "audio/hardware/hardware_profile.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/whisper_handles.h"
#include "whisper_engine/whisper_params.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavelo;

constexpr double kAudioSeconds = 10.0;
const std::string kLanguage = "ru";

std::vector<float> bench_audio() {
    std::vector<float> samples(static_cast<std::size_t>(kAudioSeconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 300 * t) * t));
    }
    return samples;
}

// A models folder holding "ggml-tiny.bin": $TAVELO_WHISPER_BENCH_MODEL, else one generated now.
const fs::path& models_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "whisper-bench-XXXXXX").string();
        fs::path folder = ::mkdtemp(tmpl.data());
        fs::path model = folder / "ggml-tiny.bin";
        if (const char* given = std::getenv("TAVELO_WHISPER_BENCH_MODEL")) {
            fs::create_symlink(fs::absolute(given), model);
        } else {
            fs::path generator =
                fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/make_tiny_whisper.py";
            std::string command = "/usr/bin/python3 '" + generator.string() + "' '" + model.string() +
                                  "' --state 384 --layers 4 --text-ctx 64";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return folder;
    }();
    return dir;
}

void BM_EngineTranscription(benchmark::State& state) {
    whisper_engine::WhisperEngine engine(models_dir());
    engine.discover_models();
    if (!engine.load_model("tiny")) {
        state.SkipWithError("model did not load");
        return;
    }
    const auto audio = bench_audio();
    for (auto _ : state) {
        auto result = engine.transcribe_audio_with_confidence(audio, kLanguage);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}

void BM_BareWhisperCalls(benchmark::State& state) {
    whisper_engine::install_whisper_log_bridge();  // the same quiet logging on both sides
    const auto profile = audio::HARDWARE_PROFILE();
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(
        (models_dir() / "ggml-tiny.bin").c_str(), whisper_engine::build_context_params(profile));
    if (!ctx) {
        state.SkipWithError("model did not load");
        return;
    }
    const whisper_engine::LanguageChoice language{kLanguage, false};
    const whisper_full_params params = whisper_engine::build_full_params(
        profile.performance_tier, whisper_engine::confidence_temperature_for(profile.performance_tier),
        language);
    const auto audio = bench_audio();
    for (auto _ : state) {
        whisper_state* ws = whisper_init_state(ctx);
        int rc = whisper_full_with_state(ctx, ws, params, audio.data(), static_cast<int>(audio.size()));
        int n = whisper_full_n_segments_from_state(ws);
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(whisper_full_get_segment_text_from_state(ws, i));
        whisper_free_state(ws);
        if (rc != 0) state.SkipWithError("whisper_full_with_state failed");
    }
    whisper_free(ctx);
}

// Interleaved pairs, so drifting machine load touches both sides alike.
BENCHMARK(BM_BareWhisperCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8)->Repetitions(3);
BENCHMARK(BM_EngineTranscription)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
