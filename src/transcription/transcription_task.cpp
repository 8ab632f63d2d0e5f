/*
 * Runs one recording's transcription as a coordinator on the app's runtime that feeds a single
 * worker. start_transcription_task_with registers a fresh TranscriptionState, spawns
 * run_coordinator and returns a handle whose future is fulfilled by run_to_completion. The
 * coordinator obtains the engine, counts chunks as it moves them from the pipeline into a channel,
 * ends that channel, waits for the worker and then compares the counters. Those counters live in
 * the shared state: the coordinator raises the queued count and the worker the completed and lost
 * ones, so the final comparison has to come after the worker's end.
 */
#include "transcription/transcription_task.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "transcription/transcription_state.h"
#include "transcription/transcription_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";

constexpr int kCountCheckAttempts = 10;
constexpr std::chrono::milliseconds kCountCheckPause{100};
constexpr std::uint32_t kWorkerCount = 1;  // one worker keeps the updates in segment order

using Done = std::promise<std::optional<std::string>>;

// Runs `body`, turning an exception that escapes it into the text the join handle reports.
void run_to_completion(Done& done, const std::function<void()>& body) {
    try {
        body();
        // An empty optional stands for a normal end; the readers of the future treat any text as a
        // failure.
        done.set_value(std::nullopt);
    } catch (const std::exception& e) {
        done.set_value(std::string(e.what()));
    } catch (...) {
        // Catches what does not derive from std::exception, so the waiting side still receives a
        // value.
        done.set_value(std::string("unknown panic"));
    }
}

void emit_engine_error(AppHandle& app, const std::string& error) {
    // Json keeps insertion order, so the fields are written out in the order they are set here.
    Json payload = Json::object();
    payload["actionable"] = true;
    payload["error"] = error;
    payload["errorCode"] = "TRANSCRIPTION_ENGINE_INIT_FAILED";
    payload["fallbackMessage"] =
        "Recording failed: Unable to initialize speech recognition. Please check your model settings.";
    payload["i18nKey"] = "errors.transcriptionInitFailed";
    app.emit("transcription-error", payload);
}

// Waits for stragglers when the counts differ, then reports whatever could not be transcribed.
std::uint64_t check_counts(AppHandle& app, TranscriptionState& state) {
    // Attempts 0 to 9 each log and sleep 100 ms, and attempt 10 logs the error and leaves, so a
    // gap that never closes costs about one second. Equal counts leave at once.
    for (int attempt = 0;; ++attempt) {
        std::uint64_t queued = state.chunks_queued.load();
        std::uint64_t completed = state.chunks_completed.load();
        if (completed == queued) break;
        if (attempt < kCountCheckAttempts) {
            LOG_WARN(
                "⚠️ Chunk count mismatch (attempt {}): {} queued, {} completed - waiting for stragglers...",
                attempt + 1, queued, completed);
            std::this_thread::sleep_for(kCountCheckPause);
            continue;
        }
        LOG_ERROR("❌ CRITICAL: After {} attempts, chunk loss detected: {} queued, {} completed",
                  kCountCheckAttempts, queued, completed);
        break;
    }

    std::uint64_t queued = state.chunks_queued.load();
    std::uint64_t completed = state.chunks_completed.load();
    // The worker counts a lost chunk as completed too, so the two terms do not overlap: with 12
    // queued, 10 completed and 1 marked lost, the result is 1 + 2 = 3. The comparison keeps the
    // unsigned subtraction from wrapping.
    std::uint64_t lost = state.chunks_lost.load() + (queued > completed ? queued - completed : 0);
    if (lost == 0) {
        LOG_INFO("🎉 ALL {} chunks processed successfully - ZERO chunks lost!", completed);
        return 0;
    }
    // Here each chunk was dealt with but some were marked lost; a gap in the counts has already
    // been logged in the loop.
    if (completed == queued) {
        LOG_WARN("⚠️ {} of {} chunks could not be transcribed", lost, queued);
    }
    Json payload = Json::object();
    payload["chunks_completed"] = completed;
    payload["chunks_lost"] = lost;
    payload["chunks_queued"] = queued;
    payload["message"] = "Some transcript chunks may have been lost during shutdown";
    app.emit("transcript-chunk-loss-detected", payload);
    return lost;
}

void run_coordinator(AppHandle& app, speech_pipeline::SpeechSegmentReceiver pipeline,
                     const EngineSource& engine_source, const std::shared_ptr<TranscriptionState>& state,
                     const TranscriptSink& sink) {
    LOG_INFO("🚀 Starting optimized parallel transcription task - guaranteeing zero chunk loss");
    auto engine = engine_source(app);
    // A missing engine is reported by event and the coordinator returns normally, so the handle's
    // wait() gives success in this case, not an error.
    if (!engine) {
        LOG_ERROR("Failed to initialize transcription engine: {}", engine.error());
        emit_engine_error(app, engine.error());
        state->running.store(false);
        return;  // the pipeline's receiver goes with this frame, so its further sends fail
    }

    auto [sender, receiver] = audio::unbounded_audio_channel();
    // Held in an optional so that the sender can be destroyed at a chosen moment, before this
    // frame ends.
    std::optional<audio::AudioSender> to_worker(std::move(sender));
    WorkerContext worker{*engine,
                         &app,
                         std::make_shared<audio::AudioReceiver>(std::move(receiver)),
                         state,
                         std::make_shared<std::atomic<bool>>(false),
                         0,
                         sink};

    LOG_INFO("📊 Starting {} transcription worker{} (serial mode for ordered emission)", kWorkerCount,
             kWorkerCount == 1 ? "" : "s");
    auto worker_done = std::make_shared<Done>();
    auto worker_result = worker_done->get_future();
    // The worker gets its own copy of the context. The state, the receiver and the input flag sit
    // behind shared pointers, so what the coordinator stores later is seen through that copy.
    app.runtime().spawn([worker, worker_done] {
        run_to_completion(*worker_done, [&] { run_transcription_worker(worker); });
    });

    while (auto chunk = pipeline.receive()) {
        // Counted before the send, so the worker cannot complete a chunk that is not yet in the
        // queued count. A chunk whose send fails stays counted and shows up as a gap in
        // check_counts.
        std::uint64_t queued = state->chunks_queued.fetch_add(1) + 1;
        state->touch();
        LOG_INFO("📥 Dispatching chunk {} to workers (total queued: {})", chunk->chunk_id, queued);
        if (!to_worker->send(std::move(*chunk))) {
            LOG_ERROR("❌ Failed to send chunk to workers - this should not happen!");
            break;
        }
    }

    // The flag first: a worker that sees its channel end must also see that the input has ended.
    worker.input_finished->store(true);
    // The worker's loop runs until its channel ends, so the sender must go before the wait on
    // worker_result; kept alive, it would leave both sides waiting.
    to_worker.reset();
    std::uint64_t queued = state->chunks_queued.load();
    LOG_INFO("📭 Input finished with {} total chunks queued. Waiting for all {} workers to complete...",
             queued, kWorkerCount);
    Json queue_complete = Json::object();
    queue_complete["message"] =
        fmt::format("{} chunks queued for processing - waiting for completion", queued);
    queue_complete["total_chunks"] = queued;
    app.emit("transcription-queue-complete", queue_complete);

    // Blocks until the worker has ended. A failure is only logged here: the chunks it left behind
    // keep completed below queued, and check_counts reports them.
    if (auto failure = worker_result.get()) {
        LOG_ERROR("❌ Worker {} panicked: {}", worker.worker_id, *failure);
    } else {
        LOG_INFO("✅ Worker {} completed successfully", worker.worker_id);
    }

    std::uint64_t lost = check_counts(app, *state);
    std::uint64_t completed = state->chunks_completed.load();
    queued = state->chunks_queued.load();
    Json complete = Json::object();
    complete["chunks_completed"] = completed;
    complete["chunks_queued"] = queued;
    complete["message"] = lost == 0 ? std::string("All transcription chunks processed successfully")
                                    : fmt::format("Transcription finished with {} chunks lost", lost);
    app.emit("transcription-complete", complete);
    LOG_INFO("🎉 Emitted transcription-complete event: {}/{} chunks", completed, queued);

    // Lowered after the completion event has been emitted, so whoever sees running fall does not
    // get ahead of that event.
    state->running.store(false);
    clear_transcription_state();
    LOG_INFO("✅ Parallel transcription task completed - all workers finished, ready for model unload");
}

}  // namespace

// A wait of zero seconds only polls. A default-constructed handle has no future and counts as not
// finished, although wait() on it returns success at once.
bool TranscriptionTaskHandle::is_finished() const {
    return done_.valid() && done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The future is shared, so get() may be called repeatedly and from copies of the handle, giving
// the same outcome each time.
Result<void> TranscriptionTaskHandle::wait() const {
    if (!done_.valid()) return {};
    if (const auto& failure = done_.get()) return make_error(*failure);
    return {};
}

TranscriptionTaskHandle start_transcription_task(AppHandle& app,
                                                 speech_pipeline::SpeechSegmentReceiver receiver,
                                                 TranscriptSink sink) {
    return start_transcription_task_with(app, std::move(receiver), get_or_init_transcription_engine,
                                         std::move(sink));
}

TranscriptionTaskHandle start_transcription_task_with(AppHandle& app,
                                                      speech_pipeline::SpeechSegmentReceiver receiver,
                                                      EngineSource engine_source, TranscriptSink sink) {
    // The state is put in place before the task is spawned, so the coordinator never runs ahead of
    // it.
    auto state = std::make_shared<TranscriptionState>();
    replace_transcription_state(state);

    auto done = std::make_shared<Done>();
    TranscriptionTaskHandle handle(done->get_future().share());
    // The lambda below is not mutable, so its captures are const; going through a pointer still
    // lets it move the receiver out.
    auto pipeline = std::make_shared<speech_pipeline::SpeechSegmentReceiver>(std::move(receiver));
    // The app is captured by reference and must outlive the task, even when the handle has been
    // dropped.
    app.runtime().spawn([&app, pipeline, source = std::move(engine_source), state, done,
                         sink = std::move(sink)] {
        run_to_completion(*done, [&] { run_coordinator(app, std::move(*pipeline), source, state, sink); });
        // Covers a coordinator that ended by an exception before its own store; after a normal end
        // this repeats the same value.
        state->running.store(false);
    });
    return handle;
}

}  // namespace tavelo::transcription
