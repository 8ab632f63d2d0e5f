// The Parakeet decode on the generated model (an identity encoder and a one-step decoder-joint with a
// vocabulary of 1,025 tokens) over 10 s of audio. The model is not real, so the figures show what our
// side costs: one preprocessor and encoder run per call plus one decoder-joint run per step, at 1, 2
// and 11 steps per 80 ms frame. The floor is the bare sequential run of the same decoder-joint file in
// the same process (inputs made once); step_vs_bare is our wall time per decoder-joint run over it.
// Runs also in the runtime's parallel mode (the former choice) and beside one busy loop per core.
#include "parakeet_engine/parakeet_model.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

std::size_t frame_count() { return static_cast<std::size_t>(kAudioSeconds * 16000) / kFrameSamples; }

// Every frame: blank only (1 step), one token then blank (2 steps), or two tied tokens that alternate
// until the cap of ten emissions (11 steps with the blank of the next frame's first step counted there).
std::vector<float> bench_audio(int steps_per_frame) {
    const std::size_t frames = frame_count();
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

double bare_run_seconds = 0.0;  // the floor, measured first

// One decoder-joint run with ready inputs on a sequential session: the runtime's own cost.
void BM_BareDecoderJointRun(benchmark::State& state) {
    auto options = onnx::SessionOptions::create();
    if (!options || !options->set_graph_optimization(onnx::GraphOptimization::All) ||
        !options->set_execution_mode(onnx::ExecutionMode::Sequential)) {
        state.SkipWithError("session options");
        return;
    }
    auto session = onnx::Session::from_file(model_dir() / "decoder_joint-model.int8.onnx", *options);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(kVocab), 1};
    const std::array<std::int64_t, 2> target_shape{1, 1};
    const std::array<std::int64_t, 1> length_shape{1};
    std::int64_t state_width = 0;
    for (const auto& input : session->inputs())
        if (input.name == "input_states_1" && input.shape.size() == 3) state_width = input.shape[2];
    const std::array<std::int64_t, 3> state_shape{2, 1, state_width};
    auto frame = onnx::Tensor::create(onnx::ElementType::Float, frame_shape);
    auto target = onnx::Tensor::create(onnx::ElementType::Int32, target_shape);
    auto length = onnx::Tensor::create(onnx::ElementType::Int32, length_shape);
    auto first = onnx::Tensor::create(onnx::ElementType::Float, state_shape);
    auto second = onnx::Tensor::create(onnx::ElementType::Float, state_shape);
    if (!frame || !target || !length || !first || !second || state_width <= 0) {
        state.SkipWithError("inputs");
        return;
    }
    const std::array<onnx::NamedInput, 5> inputs{{{"encoder_outputs", &*frame},
                                                  {"targets", &*target},
                                                  {"target_length", &*length},
                                                  {"input_states_1", &*first},
                                                  {"input_states_2", &*second}}};
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto outputs = session->run(inputs);
        if (!outputs) state.SkipWithError(outputs.error().c_str());
        benchmark::DoNotOptimize(outputs);
    }
    bare_run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_BareDecoderJointRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One busy thread per core for the life of the object.
class BusyCores {
public:
    explicit BusyCores(bool on) {
        if (!on) return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++x);
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Arguments: decoder-joint steps per frame; execution mode (0 sequential, 1 parallel); busy cores (1).
void BM_ParakeetDecode(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    const auto mode = state.range(1) == 1 ? onnx::ExecutionMode::Parallel : onnx::ExecutionMode::Sequential;
    auto model = parakeet_engine::ParakeetModel::create(model_dir(), true, mode);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const auto audio = bench_audio(steps);
    BusyCores busy(state.range(2) == 1);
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
    // Wall time per decoder-joint run (the call's one preprocessor and encoder run included), over the floor.
    const double runs = static_cast<double>(frame_count() * static_cast<std::size_t>(steps));
    state.counters["step_us"] = benchmark::Counter(runs * static_cast<double>(state.iterations()) / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (bare_run_seconds > 0) {
        state.counters["step_vs_bare"] =
            benchmark::Counter(runs * bare_run_seconds * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK(BM_ParakeetDecode)
    ->ArgNames({"steps", "parallel", "busy"})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({11, 0, 0})
    ->Args({11, 0, 1})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
