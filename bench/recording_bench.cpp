// A whole recording in-process on the simulated platform with the real voice-activity model, the real
// transcription task on a generated Whisper model of the "tiny" shape (saved as ggml-tiny.bin) and real
// ffmpeg checkpoints:
//  - utterance_to_transcript: from the last sample of a spoken sentence to the `transcript-update` of its
//    last segment (the generated model hears every segment as one word);
//  - idle_recording_cpu: CPU of this process and its ffmpeg children per second of a recording of
//    silence, the stop included;
//  - start_to_first_block: from the start call to the microphone's first block (the stream's first
//    frame), with the time the start took to return beside it; the stop between runs unloads the model, so
//    every start loads it: the tiny model, or one of about 300 MB (argument 1).
// Uses TAVELO_TINY_MODEL when set, else generates the model; needs espeak-ng, sox and ffmpeg.

#include "app/services/speech_engines.h"
#include "audio/platform/sim_platform.h"
#include "core/app_handle.h"
#include "core/queue_main_loop.h"
#include "database/database_manager.h"
#include "database/repositories/settings_repository.h"
#include "platform/credential_store_fake.h"
#include "recording/recording_hooks.h"
#include "recording/recording_start.h"
#include "recording/staged_stop.h"
#include "whisper_engine/engine_slot.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using tavelo::core::AppHandle;
using tavelo::core::EventSink;
using tavelo::core::QueueMainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::recording {

using app::install_speech_engines;
using audio::AudioPlatform;
using audio::DeviceInfo;
using audio::SampleFormat;
using audio::SimPlatform;
using audio::StreamConfig;
using meeting_files::RecordingSaverOptions;
using speech_pipeline::speech_segment_queue;
using speech_pipeline::SpeechSegmentReceiver;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string shell_quote(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<float> speak(const fs::path& dir, const std::string& text) {
    const fs::path wav = dir / "speech.wav";
    const fs::path raw = dir / "speech.f32";
    if (std::system(("espeak-ng -w " + shell_quote(wav) + " '" + text + "'").c_str()) != 0) return {};
    if (std::system(
            ("sox " + shell_quote(wav) + " -r 48000 -c 1 -e floating-point -b 32 -t raw " + shell_quote(raw))
                .c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    std::vector<float> samples(data.size() / sizeof(float));
    std::memcpy(samples.data(), data.data(), samples.size() * sizeof(float));
    // The utterance ends at its last audible sample, not at the file's trailing silence.
    while (!samples.empty() && std::abs(samples.back()) < 0.01f) samples.pop_back();
    return samples;
}

class ProgressWaiter final : public EventSink {
public:
    void deliver(std::string_view name, const Json&) override {
        if (name != "transcript-update") return;
        std::lock_guard lock(mutex_);
        last_ = Clock::now();
        ++count_;
        cv_.notify_all();
    }
    // The time the `count`-th update since the reset arrived, or nothing within the limit.
    std::optional<Clock::time_point> wait_for_count(const std::atomic<std::uint64_t>& count,
                                                    std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return count.load() > 0 && count_ >= count.load(); }))
            return std::nullopt;
        return last_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Clock::time_point last_{};
    std::uint64_t count_ = 0;
};

// One process-wide set-up: the app handle, a database, the generated model and the hooks.
struct Setup {
    fs::path dir = fs::temp_directory_path() / ("tavelo-recording-bench-" + std::to_string(::getpid()));
    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    Runtime runtime{4, 4};
    QueueMainLoop loop;
    AppHandle app{ShellMode::Headless, loop, runtime};
    std::shared_ptr<ProgressWaiter> progress = std::make_shared<ProgressWaiter>();
    std::vector<float> speech;
    std::atomic<std::uint64_t> utterance_from{~0ull};  // generator frame where the speech starts
    std::atomic<std::uint64_t> current_frame{0};       // the generator's latest frame
    std::atomic<std::int64_t> utterance_end_ns{0};     // when the generator handed out its last sample
    std::atomic<std::int64_t> segment_queued_ns{0};    // when the last speech segment left the pipeline
    std::atomic<std::uint64_t> segments_queued{0};
    std::atomic<std::int64_t> first_frame_ns{0};  // when the microphone's stream produced its first frame
    std::string error;

    Setup() {
        fs::create_directories(dir / "models");
        const fs::path model = dir / "models" / "ggml-tiny.bin";
        if (const char* given = std::getenv("TAVELO_TINY_MODEL")) {
            fs::copy_file(given, model, fs::copy_options::overwrite_existing);
        } else {
            const fs::path generator = TAVELO_WHISPER_MODEL_GENERATOR;
            const std::string command = "/usr/bin/python3 " + shell_quote(generator) + " " +
                                        shell_quote(model) + " --state 384 --layers 4 --say word";
            if (std::system(command.c_str()) != 0) {
                error = "the model generator failed";
                return;
            }
        }
        whisper_engine::commands::set_models_directory(dir / "models");
        if (auto init = whisper_engine::commands::whisper_init(); !init) {
            error = init.error();
            return;
        }
        auto db = database::DatabaseManager::open((dir / "tavelo.sqlite").string(),
                                                  std::make_shared<platform::FakeCredentialStore>());
        if (!db) {
            error = db.error();
            return;
        }
        app.managed().manage(std::make_shared<database::AppState>(database::AppState{std::move(db).value()}));
        if (auto chosen = use_model("tiny"); !chosen) {
            error = chosen.error();
            return;
        }
        speech = speak(dir, "The quarterly numbers look good, please send the report tomorrow.");
        if (speech.empty()) {
            error = "espeak-ng and sox are needed";
            return;
        }
        DeviceInfo mic;
        mic.uid = "mic";
        mic.name = "Bench Mic";
        mic.has_input = true;
        mic.input_config = StreamConfig{48000, 1, SampleFormat::F32};
        platform->add_device(mic);
        platform->set_default_input("mic");
        platform->set_generator("mic", [this](std::uint64_t frame, std::uint32_t) {
            if (frame == 0) first_frame_ns = Clock::now().time_since_epoch().count();
            current_frame = frame;
            const std::uint64_t from = utterance_from.load();
            if (frame < from || frame >= from + speech.size()) return 0.0f;
            if (frame + 1 == from + speech.size()) utterance_end_ns = Clock::now().time_since_epoch().count();
            return speech[frame - from];
        });
        app.events().add_sink(progress);

        install_speech_engines();
        auto hooks = transcribing_recording_hooks();  // the real transcription behind the recording
        hooks.platform = [p = platform](AppHandle&) -> std::shared_ptr<AudioPlatform> { return p; };
        hooks.saver_options = [root = dir / "Tavelo"] {
            RecordingSaverOptions options;
            options.recordings_root = [root] { return root; };
            return options;
        };
        hooks.read_model_config = [](AppHandle&) -> Result<ProviderAndModel> {
            return ProviderAndModel{"default", "m"};
        };
        // A relay in front of the real task notes when each speech segment leaves the pipeline.
        hooks.start_transcription_task = [this, start = hooks.start_transcription_task](
                                             AppHandle& app, SpeechSegmentReceiver receiver,
                                             TranscriptSegmentSink sink) {
            auto [relay_sender, relay_receiver] = speech_segment_queue();
            auto relay = std::make_shared<std::thread>(
                [this, in = std::move(receiver), out = std::move(relay_sender)]() mutable {
                    while (auto segment = in.receive()) {
                        segment_queued_ns = Clock::now().time_since_epoch().count();
                        ++segments_queued;
                        (void)out.send(std::move(*segment));
                    }
                });
            auto task = start(app, std::move(relay_receiver), std::move(sink));
            return TranscriptionTask{[relay, task]() -> Result<void> {
                relay->join();
                return task.wait();
            }};
        };
        set_recording_hooks(hooks);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The model the next start loads.
    Result<void> use_model(const std::string& name) {
        auto state = app.managed().try_get<database::AppState>();
        if (!state) return util::make_error("no database");
        return database::SettingsRepository::save_transcript_config(state->db, "localWhisper", name);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

double cpu_seconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// Speaks the sentence once into the running recording; returns the seconds from its last sample to the
// update of its last segment, and the part of it spent before the segment left the pipeline.
struct UtteranceTiming {
    double total = 0, segmenting = 0;
    std::uint64_t segments = 0;
};
// The pipeline cuts the microphone's 48 kHz stream into 600 ms windows; an utterance's end is noticed only
// at the end of a window, so where in a window a sentence ends adds 0 to 600 ms to its time to segment.
constexpr std::uint64_t kWindowFrames = 28800;

// `end_phase`: when given, the sentence starts so that it ends at that frame of a window.
std::optional<UtteranceTiming> one_utterance(Setup& s,
                                             std::optional<std::uint64_t> end_phase = std::nullopt) {
    s.utterance_end_ns = 0;
    s.segments_queued = 0;
    s.progress->reset();
    std::uint64_t from = s.current_frame.load() + 9600;  // 200 ms ahead of the generator
    if (end_phase)
        from += (*end_phase + kWindowFrames - (from + s.speech.size()) % kWindowFrames) % kWindowFrames;
    s.utterance_from = from;
    while (s.utterance_end_ns.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Clock::time_point end{Clock::duration(s.utterance_end_ns.load())};
    // The segment that closes the utterance leaves the pipeline after its end; wait for its update.
    while (Clock::time_point{Clock::duration(s.segment_queued_ns.load())} < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto done = s.progress->wait_for_count(s.segments_queued, std::chrono::seconds(30));
    if (!done) return std::nullopt;
    const Clock::time_point queued{Clock::duration(s.segment_queued_ns.load())};
    return UtteranceTiming{std::chrono::duration<double>(*done - end).count(),
                           std::chrono::duration<double>(queued - end).count(), s.segments_queued.load()};
}

// One recording, one sentence per iteration with a pause between, as in a conversation. The first
// sentence after the start (the model's first run) is reported on its own. Argument 1: every sentence, the
// first one too, ends at the same point of a window (counted from the stream's first frame), so the first
// and the later ones compare like for like.
void utterance_to_transcript(benchmark::State& state) {
    const auto end_phase =
        state.range(0) == 1 ? std::optional<std::uint64_t>(kWindowFrames / 2) : std::nullopt;
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    if (auto started = start_recording_with_meeting_name(s.app, "Bench"); !started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto first = one_utterance(s, end_phase);
    double segmenting = 0, transcribing = 0, segments = 0;
    int runs = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto timing = first ? one_utterance(s, end_phase) : std::nullopt;
        if (!timing) {
            state.SkipWithError("the sentence's last segment got no transcript-update");
            break;
        }
        segmenting += timing->segmenting;
        transcribing += timing->total - timing->segmenting;
        segments += double(timing->segments);
        ++runs;
        state.SetIterationTime(timing->total);
    }
    (void)stop_recording(s.app);
    const double to_segment = segmenting / std::max(runs, 1), transcribe = transcribing / std::max(runs, 1);
    if (first) {
        state.counters["first_ms"] = 1000 * first->total;
        state.counters["first_to_segment_ms"] = 1000 * first->segmenting;
        state.counters["first_transcribe_ms"] = 1000 * (first->total - first->segmenting);
        if (runs > 0) state.counters["first_over_later"] = first->total / (to_segment + transcribe);
    }
    state.counters["to_segment_ms"] = 1000 * to_segment;
    state.counters["transcribe_ms"] = 1000 * transcribe;
    state.counters["segments"] = segments / std::max(runs, 1);
}
BENCHMARK(utterance_to_transcript)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void idle_recording_cpu(benchmark::State& state) {
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    constexpr double kSeconds = 40;  // past one 30 s checkpoint
    double cpu_share = 0;
    for (auto _ : state) {
        s.utterance_from = ~0ull;
        const double cpu_before = cpu_seconds();
        const auto started_at = Clock::now();
        if (auto started = start_recording_with_meeting_name(s.app, "Idle"); !started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        (void)stop_recording(s.app);
        const double wall = std::chrono::duration<double>(Clock::now() - started_at).count();
        cpu_share = (cpu_seconds() - cpu_before) / wall;
    }
    state.counters["cpu_percent_of_one_core"] = cpu_share * 100.0;
}
BENCHMARK(idle_recording_cpu)->Unit(benchmark::kSecond)->Iterations(1);

// A ~300 MB model beside the tiny one, generated once, as ggml-base.bin.
Result<void> ensure_large_model(Setup& s) {
    const fs::path model = s.dir / "models" / "ggml-base.bin";
    if (fs::exists(model)) return {};
    const std::string command = "/usr/bin/python3 " + shell_quote(TAVELO_WHISPER_MODEL_GENERATOR) + " " +
                                shell_quote(model) + " --state 768 --layers 6 --text-ctx 64 --say word";
    if (std::system(command.c_str()) != 0) return util::make_error("the model generator failed");
    return {};
}

void start_to_first_block(benchmark::State& state) {
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const bool large = state.range(0) == 1;
    if (large) {
        if (auto made = ensure_large_model(s); !made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
    }
    if (auto chosen = s.use_model(large ? "base" : "tiny"); !chosen) {
        state.SkipWithError(chosen.error().c_str());
        return;
    }
    s.utterance_from = ~0ull;
    double returned_ms = 0;
    for (auto _ : state) {
        s.first_frame_ns = 0;
        const auto called = Clock::now();
        if (auto started = start_recording_with_meeting_name(s.app, "First block"); !started) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        const auto returned = Clock::now();
        while (s.first_frame_ns.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point first{Clock::duration(s.first_frame_ns.load())};
        (void)stop_recording(s.app);
        returned_ms += std::chrono::duration<double, std::milli>(returned - called).count();
        state.SetIterationTime(std::chrono::duration<double>(first - called).count());
    }
    if (state.iterations() > 0)
        state.counters["start_returned_ms"] = returned_ms / double(state.iterations());
    (void)s.use_model("tiny");
}
BENCHMARK(start_to_first_block)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace tavelo::recording

BENCHMARK_MAIN();
