// The engine's transcription against bare whisper.cpp calls with the same parameters, on a random-weight
// model of the "tiny" shape and 10 s of audio. Three sides run in turn inside every round, the order
// rotating from round to round, so drifting machine load touches all alike:
//   ours        WhisperEngine::transcribe_audio_with_confidence
//   bare_reused one whisper.cpp state made once and reused (the state policy the engine follows)
//   bare_fresh  a new state per call (the engine's earlier policy)
// Counters: each side's median in ms, ours / bare_reused (the engine's own overhead), and the process's CPU
// seconds per minute of audio while ours ran (every thread's, so inference threads that spin count too).
#include "whisper_engine/hardware_profile_slot.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/whisper_handles.h"
#include "whisper_engine/whisper_params.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavelo;
using Clock = std::chrono::steady_clock;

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
            std::string command = "/usr/bin/python3 '" TAVELO_WHISPER_MODEL_GENERATOR "' '" + model.string() +
                                  "' --state 384 --layers 4 --text-ctx 64";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return folder;
    }();
    return dir;
}

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_AlternatedOursAndBare(benchmark::State& state) {
    whisper_engine::WhisperEngine engine(models_dir());
    engine.discover_models();
    if (!engine.load_model("tiny")) {
        state.SkipWithError("model did not load");
        return;
    }
    const auto profile = whisper_engine::HARDWARE_PROFILE();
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
    whisper_state* reused = whisper_init_state(ctx);

    bool failed = false;
    auto bare = [&](whisper_state* ws) {
        if (whisper_full_with_state(ctx, ws, params, audio.data(), static_cast<int>(audio.size())) != 0)
            failed = true;
        const int n = whisper_full_n_segments_from_state(ws);
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(whisper_full_get_segment_text_from_state(ws, i));
    };
    const std::array<std::function<void()>, 3> sides = {
        [&] {
            auto result = engine.transcribe_audio_with_confidence(audio, kLanguage);
            if (!result) failed = true;
            benchmark::DoNotOptimize(result);
        },
        [&] { bare(reused); },
        [&] {
            whisper_state* ws = whisper_init_state(ctx);
            bare(ws);
            whisper_free_state(ws);
        },
    };
    // One untimed round: the first touch of the kept states' buffers belongs to neither side.
    sides[0]();
    sides[1]();

    std::array<std::vector<double>, 3> ms;
    std::array<std::vector<double>, 3> cpu_s;
    std::size_t round = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (round + k) % sides.size();
            const auto start = Clock::now();
            const double cpu_start = process_cpu_seconds();
            sides[side]();
            cpu_s[side].push_back(process_cpu_seconds() - cpu_start);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ms[side].push_back(took);
            total += took;
        }
        state.SetIterationTime(total / 1000.0);
        ++round;
    }
    if (failed) state.SkipWithError("a transcription failed");
    whisper_free_state(reused);
    whisper_free(ctx);

    const double ours = median(ms[0]), reused_ms = median(ms[1]), fresh = median(ms[2]);
    state.counters["ours_ms"] = ours;
    state.counters["bare_reused_ms"] = reused_ms;
    state.counters["bare_fresh_ms"] = fresh;
    state.counters["ours_over_bare_reused"] = reused_ms > 0 ? ours / reused_ms : 0;
    state.counters["ours_over_bare_fresh"] = fresh > 0 ? ours / fresh : 0;
    state.counters["ours_cpu_s_per_audio_min"] = median(cpu_s[0]) * 60.0 / kAudioSeconds;
}

BENCHMARK(BM_AlternatedOursAndBare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
