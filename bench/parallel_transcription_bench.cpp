// The batch transcriber with 1, 2 and 4 workers on the same 4 minutes of audio in 30 s chunks, on a
// random-weight model of the "tiny" shape. Reports the real-time factor (wall time / audio time, model loads
// included), chunks per second, the process's CPU seconds per minute of audio (every thread's, so inference
// threads that spin count too) and the peak resident memory of each run. The machine's load is scripted as
// idle so that the resource checks let every worker count through. Second argument 0: every worker on
// whisper.cpp's default threads (the former choice) instead of its share of the cores.
#include "platform/system_info.h"
#include "whisper_engine/parallel/parallel_commands.h"
#include "whisper_engine/parallel/parallel_processor.h"
#include "whisper_engine/parallel/system_monitor.h"
#include "whisper_engine/whisper_engine.h"

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using tavelo::util::Result;

namespace {

namespace fs = std::filesystem;
using namespace tavelo;
using namespace tavelo::whisper_engine;

constexpr double kAudioSeconds = 240.0;

class IdleMachine final : public platform::ProcTextSource {
public:
    Result<std::string> meminfo() override {
        return std::string("MemTotal: 16777216 kB\nMemAvailable: 12582912 kB\n");
    }
    Result<std::string> stat() override {
        ticks_ += 100;
        std::string text;
        for (int cpu = 0; cpu < 8; ++cpu)
            text += "cpu" + std::to_string(cpu) + " 0 0 0 " + std::to_string(ticks_) + "\n";
        return text;
    }

private:
    std::uint64_t ticks_ = 0;
};

std::vector<float> bench_audio() {
    std::vector<float> samples(static_cast<std::size_t>(kAudioSeconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 30 * std::fmod(t, 10.0)) * t));
    }
    return samples;
}

// A models folder holding "ggml-tiny.bin": $TAVELO_WHISPER_BENCH_MODEL, else one generated now.
const fs::path& models_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "parallel-bench-XXXXXX").string();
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

// Resets the kernel's peak-memory mark of this process, so each run reports its own peak.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void BM_ParallelRun(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    auto monitor = std::make_shared<SystemMonitor>(std::make_shared<IdleMachine>());
    const auto audio = bench_audio();
    auto chunks = prepare_audio_chunks(audio, 16000, std::nullopt);
    if (!chunks) {
        state.SkipWithError(chunks.error().c_str());
        return;
    }
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    for (auto _ : state) {
        reset_peak_rss();
        ProcessorSeams seams;
        seams.models_dir = models_dir();
        if (state.range(1) == 0) {
            seams.transcriber = [](WhisperEngine& engine, std::uint32_t, std::span<const float> samples,
                                   const std::optional<std::string>& language) {
                engine.set_thread_count(0);
                return engine.transcribe_audio(samples, language);
            };
        }
        auto created = ParallelProcessor::create(ParallelConfig{workers, 512, 600000, 3}, monitor, seams);
        auto& processor = *created->processor;
        const auto began = std::chrono::steady_clock::now();
        const double cpu_began = process_cpu_seconds();
        if (auto started = processor.start_processing(*chunks, "tiny"); !started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        for (std::size_t stopped = 0; stopped < workers;) {  // every worker ends when the queue is empty
            auto event = created->events->recv_for(std::chrono::minutes(30));
            if (!event) break;
            if (std::holds_alternative<processing_event::WorkerStopped>(*event)) ++stopped;
        }
        if (processor.get_processing_status().completed_chunks != chunks->size()) {
            state.SkipWithError("not every chunk finished");
        }
        const auto elapsed = std::chrono::steady_clock::now() - began;
        cpu_seconds = process_cpu_seconds() - cpu_began;
        seconds = std::chrono::duration<double>(elapsed).count();
        state.SetIterationTime(seconds);
        processor.stop_processing();
    }
    state.counters["rtf"] = seconds / kAudioSeconds;
    state.counters["cpu_s_per_audio_min"] = cpu_seconds * 60.0 / kAudioSeconds;
    state.counters["chunks_per_s"] = static_cast<double>(chunks->size()) / seconds;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ParallelRun)
    ->ArgNames({"workers", "shared_cores"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
