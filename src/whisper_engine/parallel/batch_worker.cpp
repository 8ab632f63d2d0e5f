// A worker thread of the batch transcriber, and the monitoring thread that pauses the workers while the
// machine is overloaded.
#include "core/logging/log.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/parallel/batch_run.h"
#include "whisper_engine/parallel/system_monitor.h"
#include "whisper_engine/whisper_engine.h"

#include <future>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::parallel_processor";
constexpr auto kPollInterval = std::chrono::milliseconds(100);

using parallel_processor::BatchAudioChunk;
using Clock = std::chrono::steady_clock;

// A chunk in a worker's hands, with the number of failed attempts already behind it.
struct TakenChunk {
    BatchAudioChunk chunk;
    std::uint32_t retry_count = 0;
};

// Retries first, then pending chunks from the end of the list.
std::optional<TakenChunk> take_next_chunk(BatchRun& run) {
    // One exclusive lock covers both leaving a list and entering `processing`. Were it split,
    // nothing_left could look in between, find all three lists empty and send a worker home too
    // early.
    std::unique_lock lock(run.queue_mutex);
    auto& queue = run.queue;
    std::optional<TakenChunk> taken;
    if (!queue.retry_queue.empty()) {
        taken = TakenChunk{std::move(queue.retry_queue.back().first), queue.retry_queue.back().second};
        queue.retry_queue.pop_back();
    } else if (!queue.pending.empty()) {
        taken = TakenChunk{std::move(queue.pending.back()), 0};
        queue.pending.pop_back();
    } else {
        return std::nullopt;
    }
    // Stored as a copy, because the worker still needs the chunk to transcribe it and, if that
    // fails, to queue it again.
    queue.processing.insert_or_assign(taken->chunk.id, taken->chunk);
    return taken;
}

// Chunks in `processing` count as work left: one held by another worker may yet fail and return
// through the retry queue, and an idle worker should still be there to take it.
bool nothing_left(const BatchRun& run) {
    std::shared_lock lock(run.queue_mutex);
    return run.queue.pending.empty() && run.queue.retry_queue.empty() && run.queue.processing.empty();
}

// One attempt, bounded in time. whisper.cpp cannot be interrupted from here, so a run past the limit is
// reported as timed out at once (the chunk goes back for a retry by any worker) and the worker waits for
// it before its engine is used again.
struct Attempt {
    Result<std::string> text;
    std::future<Result<std::string>> overrun;  // still running past the limit
};

// Runs the transcriber on a thread of its own and waits for it up to the attempt limit. The lambda
// owns copies of the samples, the language and the engine pointer, because after a timeout it goes
// on running when this function has returned.
Attempt transcribe_chunk(const BatchRun& run, const std::shared_ptr<WhisperEngine>& engine,
                         const BatchAudioChunk& chunk) {
    const auto language = commands::language_preference();
    ChunkTranscriber transcriber = run.seams.transcriber;
    if (!transcriber) {
        transcriber = [](WhisperEngine& e, std::uint32_t, std::span<const float> samples,
                         const std::optional<std::string>& lang) {
            return e.transcribe_audio(samples, lang);
        };
    }
    auto call = std::async(
        std::launch::async,
        [engine, transcriber, id = chunk.id, samples = chunk.data, language]() -> Result<std::string> {
            return transcriber(*engine, id, samples, language);
        });
    // The future is handed to the caller, not dropped: the destructor of a future from std::async
    // blocks until the task ends, which would hold back the timeout report.
    if (call.wait_for(run.seams.attempt_limit) != std::future_status::ready) {
        return {make_error(fmt::format("Transcription timeout for chunk {}", chunk.id)), std::move(call)};
    }
    auto text = call.get();
    if (!text)
        return {make_error(fmt::format("Transcription failed for chunk {}: {}", chunk.id, text.error())), {}};
    return {std::move(text), {}};
}

// Moves a chunk out of `processing` into exactly one of completed, retry queue or failed. The lock
// is held throughout, events included, so nobody sees the chunk in no list and the events are
// queued in the order of the changes.
void record_outcome(BatchRun& run, std::uint32_t worker_id, const TakenChunk& taken,
                    Result<TranscriptionResult> outcome) {
    std::unique_lock lock(run.queue_mutex);
    auto& queue = run.queue;
    const std::uint32_t id = taken.chunk.id;
    queue.processing.erase(id);
    if (outcome) {
        // The map gets its copy before the event takes the original by move; the other way round,
        // an emptied result would be stored.
        queue.completed.insert_or_assign(id, *outcome);
        run.events.send(processing_event::ChunkCompleted{std::move(*outcome)});
        return;
    }
    const std::uint32_t r = taken.retry_count;
    const std::uint32_t m = run.config.max_retries;
    ChunkFailure failure{id, outcome.error(), r, r < m};
    // With max_retries 3, failures at counts 0, 1 and 2 are queued again as 1, 2 and 3, and a
    // failure at count 3 is final: four attempts in all. With 0, the first failure is final.
    if (r < m) {
        queue.retry_queue.emplace_back(taken.chunk, r + 1);
        LOG_WARN("Worker {} failed chunk {}, queued for retry {}/{}", worker_id, id, r + 1, m);
    } else {
        queue.failed.insert_or_assign(id, failure);
        LOG_ERROR("Worker {} permanently failed chunk {} after {} retries", worker_id, id, r);
    }
    run.events.send(processing_event::ChunkFailed{std::move(failure)});
}

// Holds one permit for its lifetime, so that each way out of run_worker, early error returns and
// exceptions included, gives it back.
class PermitGuard {
public:
    explicit PermitGuard(WorkerPermits& permits) : permits_(permits) { permits_.acquire(); }
    ~PermitGuard() { permits_.release(); }
    PermitGuard(const PermitGuard&) = delete;
    PermitGuard& operator=(const PermitGuard&) = delete;

private:
    WorkerPermits& permits_;
};

}  // namespace

Result<void> run_worker(const std::shared_ptr<BatchRun>& run, std::uint32_t worker_id,
                        const std::string& model_name, int threads) {
    // Taken before the model is loaded, so the permit covers the model's memory as well as the
    // transcribing. As the first local it is destroyed last, after the worker has let go of its
    // engine.
    PermitGuard permit(run->permits);
    LOG_INFO("Worker {} started", worker_id);
    run->events.send(processing_event::WorkerStarted{worker_id});

    auto created = WhisperEngine::new_with_models_dir(run->seams.models_dir);
    if (!created) return make_error(fmt::format("Failed to create WhisperEngine: {}", created.error()));
    std::shared_ptr<WhisperEngine> engine = std::move(created).value();
    engine->discover_models();
    if (auto loaded = engine->load_model(model_name); !loaded) {
        return make_error(fmt::format("Failed to load model {}: {}", model_name, loaded.error()));
    }
    LOG_INFO("Worker {} loaded model {}", worker_id, model_name);
    engine->set_thread_count(threads);
    LOG_DEBUG("Worker {} transcribes with {} threads", worker_id, threads);

    const auto stopped = [&] { return run->stopped.load(); };
    while (!stopped()) {
        // The flag is looked at between chunks only: a pause does not interrupt an attempt under
        // way, it keeps the next chunk from being taken.
        if (run->paused.load()) {
            while (run->paused.load() && !stopped()) run->sleep_for(kPollInterval, stopped);
            if (stopped()) break;
        }
        auto taken = take_next_chunk(*run);
        if (!taken) {
            // No chunk to take is not yet the end: while others are still transcribing, the worker
            // sleeps and looks again in case one of their chunks comes back.
            if (nothing_left(*run)) break;
            run->sleep_for(kPollInterval, stopped);
            continue;
        }
        LOG_DEBUG("Worker {} processing chunk {} ({:.1f}s audio)", worker_id, taken->chunk.id,
                  taken->chunk.duration_ms / 1000.0);
        const auto began = Clock::now();
        Attempt attempt = transcribe_chunk(*run, engine, taken->chunk);
        Result<TranscriptionResult> outcome = make_error("");
        if (attempt.text) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
            TranscriptionResult result{taken->chunk.id, std::move(*attempt.text), taken->chunk.start_time_ms,
                                       static_cast<std::uint64_t>(elapsed.count()), model_name};
            LOG_DEBUG("Worker {} completed chunk {} in {}ms", worker_id, result.chunk_id,
                      result.processing_time_ms);
            outcome = std::move(result);
        } else {
            outcome = make_error(attempt.text.error());
        }
        // Recorded before the wait below, so that after a timeout another worker can pick the
        // chunk up while this one is still tied to its busy engine. What the late run finally
        // returns is not used.
        record_outcome(*run, worker_id, *taken, std::move(outcome));
        if (attempt.overrun.valid()) attempt.overrun.wait();
    }

    LOG_INFO("Worker {} stopped", worker_id);
    run->events.send(processing_event::WorkerStopped{worker_id});
    return ok_result();
}

// Reads the machine's state once per interval and sets or clears the `paused` flag the workers
// poll. A failed reading changes nothing and is tried again after the next interval.
void run_resource_monitoring(const std::shared_ptr<BatchRun>& run) {
    const auto ended = [&] { return run->stopped.load() || run->monitor_cancelled.load(); };
    // Starting the clock here means that the first pause, too, must wait for the gap. With a gap
    // of 25 s and the default interval of 10 s, for instance, the readings at 10 s and 20 s are
    // passed over and the one at 30 s may pause.
    auto last_pause = Clock::now();
    while (!ended()) {
        run->sleep_for(std::chrono::milliseconds(run->config.monitor_interval_ms), ended);
        if (ended()) break;
        // Judge the machine as it is now, not as it was at the last reading.
        if (auto refreshed = run->monitor->refresh_system_info(); !refreshed) {
            LOG_ERROR("Failed to check system resources: {}", refreshed.error());
            continue;
        }
        auto status = run->monitor->check_resource_constraints();
        if (!status) {
            LOG_ERROR("Failed to check system resources: {}", status.error());
            continue;
        }
        if (!status->can_proceed) {
            if (Clock::now() - last_pause <= run->seams.repause_gap) continue;
            std::string reason = status->get_primary_constraint().value_or("Resource constraints violated");
            LOG_WARN("Resource constraint detected: {}", reason);
            run->events.send(processing_event::ResourceConstraint{reason});
            // The flag is set before the event goes out, so whoever receives ProcessingPaused can
            // already rely on it.
            run->paused = true;
            run->events.send(processing_event::ProcessingPaused{});
            last_pause = Clock::now();
        } else if (run->paused.load()) {
            LOG_INFO("Resources available, auto-resuming processing");
            run->paused = false;
            run->events.send(processing_event::ProcessingResumed{});
        }
    }
}

}  // namespace tavelo::whisper_engine
