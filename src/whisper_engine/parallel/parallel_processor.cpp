/*
 * Runs batches of audio chunks on several worker threads and watches the machine's load meanwhile.
 * Starting a run checks the model name and the resources, settles the number of workers, fills the
 * shared queue and then launches the workers and one monitoring thread. All of them hold the same
 * BatchRun by shared pointer and are steered through its flags; the queue inside it has its own
 * mutex. The processor's thread bookkeeping has no lock, so callers must not run start and stop at
 * the same time.
 */
#include "whisper_engine/parallel/parallel_processor.h"

#include "core/logging/log.h"
#include "platform/directories.h"
#include "util/own_thread.h"
#include "util/text.h"
#include "whisper_engine/model_catalogue.h"
#include "whisper_engine/parallel/batch_run.h"
#include "whisper_engine/parallel/system_monitor.h"

#include <algorithm>
#include <exception>
#include <thread>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::parallel_processor";
constexpr std::size_t kMaxWorkers = 4;
// What one worker needs beside the model file's weights: whisper.cpp's state, buffers and the audio.
constexpr std::uint64_t kWorkerOverheadMb = 200;
}  // namespace

// Splits the event channel: the sending end goes into the processor and the receiving end to the
// caller, who may drop it if the events are of no interest.
Result<ParallelProcessor::Created> ParallelProcessor::create(ParallelConfig config,
                                                             std::shared_ptr<SystemMonitor> monitor,
                                                             ProcessorSeams seams) {
    auto [sender, receiver] = EventChannel::open();
    auto processor =
        std::make_unique<ParallelProcessor>(config, std::move(monitor), std::move(seams), std::move(sender));
    return Created{std::move(processor), std::move(receiver)};
}

ParallelProcessor::ParallelProcessor(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor,
                                     ProcessorSeams seams, EventChannel::Sender events)
    : config_(config) {
    // Capped before the BatchRun is built from config_, so that the run and the later worker count
    // work with the same number.
    if (config_.max_workers > kMaxWorkers) {
        LOG_WARN("Limiting workers from {} to {} for system safety", config_.max_workers, kMaxWorkers);
        config_.max_workers = kMaxWorkers;
    }
    run_ = std::make_shared<BatchRun>(config_, std::move(monitor), std::move(seams), std::move(events));
    LOG_INFO("Parallel processor initialized with {} workers", config_.max_workers);
}

// Shares the cores out among the workers, with 1 to 4 threads each: 6 cores and 2 workers give 3,
// 16 and 2 give 8 cut to 4, and 2 and 4 give 0 raised to 1. Zero workers are treated as one to
// avoid dividing by zero.
int threads_per_worker(std::size_t cores, std::size_t workers) {
    constexpr std::size_t kWhisperDefaultThreads = 4;
    const std::size_t share = cores / std::max<std::size_t>(workers, 1);
    return static_cast<int>(std::clamp<std::size_t>(share, 1, kWhisperDefaultThreads));
}

// The threads must be joined before their handles are destroyed. A processor that was never
// started has none and skips the stop.
ParallelProcessor::~ParallelProcessor() {
    if (!workers_.empty() || monitor_thread_.joinable()) stop_processing();
}

// Lowers `count` to the number of copies of the model that fit in memory, and never raises it.
// When the folder, the file size or the memory reading is not to be had, the count is returned as
// it came.
std::size_t ParallelProcessor::workers_for_model(std::size_t count, const std::string& model_name) const {
    std::filesystem::path dir;
    if (run_->seams.models_dir) {
        dir = *run_->seams.models_dir;
    } else if (auto data = platform::app_data_dir()) {
        dir = *data / "models";
    } else {
        return count;
    }
    std::error_code ec;
    const std::uint64_t file_bytes = std::filesystem::file_size(dir / model_file_name(model_name), ec);
    if (ec) return count;  // the workers report the missing model themselves
    auto reading = run_->monitor->get_current_resources();
    if (!reading) return count;
    // The shift turns bytes into whole units of 1048576 bytes, rounding down.
    const std::uint64_t need_mb = (file_bytes >> 20) + kWorkerOverheadMb;
    const double usable_mb =
        SystemMonitor::kMaxMemoryUsagePercent / 100.0 * double(reading->available_memory_mb);
    // With a 1500 MB file the need is 1700 MB, so 5000 MB usable gives 2.9, cut to 2. The floor of
    // 1 lets a model larger than the estimate still be tried by a single worker.
    const std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(usable_mb / double(need_mb)));
    if (fit < count) {
        LOG_INFO("Limiting workers to {}: model {} needs about {} MB each, {} MB are available", fit,
                 model_name, need_mb, reading->available_memory_mb);
        return fit;
    }
    return count;
}

// Everything that can refuse the run comes before the queue is replaced, so a refused start leaves
// the earlier run's queue, results and flags as they were.
Result<void> ParallelProcessor::start_processing(std::vector<parallel_processor::BatchAudioChunk> chunks,
                                                 const std::string& model_name) {
    LOG_INFO("Starting parallel processing of {} chunks with model {}", chunks.size(), model_name);
    // A name no worker could ever load would leave the chunks pending for good.
    if (!find_catalogue_entry(model_name))
        return make_error(fmt::format("Model {} not found", text::echoed(model_name)));

    auto& monitor = *run_->monitor;
    // The checks below and the memory estimate in workers_for_model all use the reading taken
    // here.
    if (auto refreshed = monitor.refresh_system_info(); !refreshed) return refreshed;
    auto status = monitor.check_resource_constraints();
    if (!status) return std::move(status).take_error();
    if (!status->can_proceed) {
        return make_error("Cannot start processing: " +
                          status->get_primary_constraint().value_or("Resource constraints violated"));
    }
    auto safe = monitor.calculate_safe_worker_count();
    if (!safe) return std::move(safe).take_error();
    std::size_t count = std::min(*safe, config_.max_workers);
    LOG_INFO("Calculated safe worker count: {} (system: {}, config: {})", count, *safe, config_.max_workers);
    count = workers_for_model(count, model_name);

    {
        // Locked because workers of an earlier run may still be using the queue. Assigning a new
        // one also discards the previous results and failures.
        std::unique_lock lock(run_->queue_mutex);
        run_->queue = ChunkQueue{};
        run_->queue.pending = std::move(chunks);
    }
    // Both flags are cleared before any thread starts: a `stopped` left over from the last stop
    // would make the new workers leave their loop at once.
    run_->paused = false;
    run_->stopped = false;

    const auto reading = monitor.get_current_resources();
    // hardware_concurrency may return 0 when it does not know, so at least one core is assumed.
    const std::size_t cores = reading && reading->cpu_cores > 0
                                  ? reading->cpu_cores
                                  : std::max(1u, std::thread::hardware_concurrency());
    // The threads are shared out by the final count, so that fewer workers get more each: with 8
    // cores, a cut from 4 workers to 2 raises the share from 2 threads to 4.
    spawn_workers(count, model_name, threads_per_worker(cores, count));
    start_resource_monitoring();
    LOG_INFO("Parallel processing started with {} workers", count);
    return ok_result();
}

void ParallelProcessor::spawn_workers(std::size_t count, const std::string& model_name, int threads) {
    // Workers of an earlier run that are still busy go on, as they would without us; they are joined at the
    // next stop. Finished ones are joined now.
    std::erase_if(workers_, [](Worker& w) {
        // The flag is the last thing a worker thread sets, so the join that follows does not have
        // to wait for a transcription.
        if (!w.finished->load()) return false;
        w.thread.join();
        return true;
    });
    for (std::uint32_t id = 0; id < count; ++id) {
        LOG_INFO("Creating worker {}", id);
        // The text and the flag live on the heap because the Worker is moved into the vector while
        // its thread is already using them.
        Worker worker{id, {}, std::make_shared<std::string>(), std::make_shared<std::atomic<bool>>(false)};
        worker.thread =
            util::start_thread("batch-worker", [run = run_, id, model_name, threads,
                                                abnormal = worker.abnormal_end, finished = worker.finished] {
                // An exception that left the thread's function would end the whole program, so it
                // is caught, logged and kept for stop_processing to report.
                try {
                    (void)run_worker(run, id, model_name, threads);  // its error is only the task's result
                } catch (const std::exception& e) {
                    *abnormal = e.what();
                    LOG_ERROR("Worker {} ended by an exception: {}", id, e.what());
                }
                *finished = true;
            });
        workers_.push_back(std::move(worker));
    }
}

// The order matters: the flag goes up before the sleeper is woken, so that it sees the reason, and
// comes down only after the join. Left up, it would end the next monitoring thread at once.
void ParallelProcessor::end_monitoring() {
    if (!monitor_thread_.joinable()) return;
    run_->monitor_cancelled = true;
    run_->wake_sleepers();
    monitor_thread_.join();
    run_->monitor_cancelled = false;
}

void ParallelProcessor::start_resource_monitoring() {
    end_monitoring();  // one monitoring thread per processor, not one more per run
    monitor_thread_ = util::start_thread("batch-monitor", [run = run_] {
        try {
            run_resource_monitoring(run);
        } catch (const std::exception& e) {
            LOG_ERROR("Resource monitoring ended by an exception: {}", e.what());
        }
    });
}

void ParallelProcessor::pause_processing() {
    LOG_INFO("Pausing parallel processing");
    run_->paused = true;
    run_->events.send(processing_event::ProcessingPaused{});
}

// Nobody is woken here: paused workers look at the flag at each poll and carry on by themselves.
void ParallelProcessor::resume_processing() {
    LOG_INFO("Resuming parallel processing");
    run_->paused = false;
    run_->events.send(processing_event::ProcessingResumed{});
}

// Returns only when all threads have ended, so it can last as long as the attempts in progress, an
// overrun one included. The queue is kept: chunks not yet taken stay pending and finished results
// can still be read until the next start.
void ParallelProcessor::stop_processing() {
    LOG_INFO("Stopping parallel processing");
    run_->stopped = true;
    run_->wake_sleepers();
    for (auto& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
        // Read after the join, which guarantees that the thread has finished writing this
        // unguarded string.
        if (!worker.abnormal_end->empty())
            LOG_ERROR("Worker {} failed to stop cleanly: {}", worker.id, *worker.abnormal_end);
    }
    workers_.clear();
    end_monitoring();
    LOG_INFO("All workers stopped");
}

ProcessingStatus ParallelProcessor::get_processing_status() const {
    // All the counts are taken under one lock, so a chunk moving between lists is not missed or
    // counted twice. The two flags are read separately and may change at any moment.
    std::shared_lock lock(run_->queue_mutex);
    const auto& q = run_->queue;
    ProcessingStatus s;
    s.pending_chunks = q.pending.size();
    s.processing_chunks = q.processing.size();
    s.completed_chunks = q.completed.size();
    s.failed_chunks = q.failed.size();
    s.total_chunks = s.pending_chunks + s.processing_chunks + s.completed_chunks + s.failed_chunks;
    s.retry_queue_size = q.retry_queue.size();
    s.is_paused = run_->paused.load();
    s.is_stopped = run_->stopped.load();
    return s;
}

// Chunks finish in no fixed order, so the results are sorted by chunk id. They are copied under
// the lock and sorted after its release, so that the workers are not held up by the sorting.
std::vector<TranscriptionResult> ParallelProcessor::results() const {
    std::vector<TranscriptionResult> out;
    {
        std::shared_lock lock(run_->queue_mutex);
        out.reserve(run_->queue.completed.size());
        for (const auto& [id, result] : run_->queue.completed) out.push_back(result);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.chunk_id < b.chunk_id; });
    return out;
}

// Lists only chunks whose retries are used up, each with its last error; one waiting for another
// attempt is not among them.
std::vector<ChunkFailure> ParallelProcessor::failures() const {
    std::vector<ChunkFailure> out;
    {
        std::shared_lock lock(run_->queue_mutex);
        out.reserve(run_->queue.failed.size());
        for (const auto& [id, failure] : run_->queue.failed) out.push_back(failure);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.chunk_id < b.chunk_id; });
    return out;
}

}  // namespace tavelo::whisper_engine
