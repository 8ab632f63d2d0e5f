// The transcription task's own cost per speech segment: channels, counters, events and log lines
// around an engine call that returns at once.
#include "core/app_handle.h"
#include "core/logging/logging.h"
#include "core/queue_main_loop.h"
#include "speech_pipeline/speech_segment_queue.h"
#include "transcription/transcription_state.h"
#include "transcription/transcription_task.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>

using tavelo::core::AppHandle;
using tavelo::core::QueueMainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {

class InstantProvider final : public TranscriptionProvider {
public:
    ChunkOutcome transcribe(std::vector<float>, const std::optional<std::string>&) override {
        return ChunkTranscript{"a few words of a sentence", 0.9f, false};
    }
    bool is_model_loaded() override { return true; }
    std::optional<std::string> get_current_model() override { return std::string("instant"); }
    std::string_view provider_name() const override { return "Instant"; }
};

// One recording per iteration: `segments` one-second segments through a whole task, events delivered
// to one in-process listener, as the saver receives them.
void BM_TaskOverheadPerSegment(benchmark::State& state) {
    // The task's log lines are part of its cost: write them as the application does.
    static auto log_guard = core::logging::init(std::filesystem::temp_directory_path() /
                                                ("transcription-bench-logs-" + std::to_string(::getpid())));
    const auto segments = static_cast<std::size_t>(state.range(0));
    QueueMainLoop main_loop;
    Runtime runtime(4, 1);
    AppHandle app(ShellMode::Headless, main_loop, runtime);
    std::atomic<std::size_t> delivered{0};
    app.events().add_listener([&](std::string_view, const Json&) { delivered.fetch_add(1); });
    auto provider = std::make_shared<InstantProvider>();
    EngineSource source = [provider](AppHandle&) -> Result<TranscriptionEngine> {
        return TranscriptionEngine{provider_speech_engine(provider)};
    };
    const std::vector<float> second(16000, 0.01f);

    for (auto _ : state) {
        state.PauseTiming();
        auto [sender, receiver] = speech_pipeline::speech_segment_queue();
        for (std::size_t i = 0; i < segments; ++i) {
            (void)sender.send(audio::AudioChunk{second, static_cast<double>(i), i, 16000});
        }
        { auto closing = std::move(sender); }
        state.ResumeTiming();
        auto handle = start_transcription_task_with(app, std::move(receiver), source);
        (void)handle.wait();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    // Wall time per segment (seconds, shown with an SI prefix).
    state.counters["per_segment"] =
        benchmark::Counter(static_cast<double>(segments),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TaskOverheadPerSegment)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavelo::transcription

BENCHMARK_MAIN();
