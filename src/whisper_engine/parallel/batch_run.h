#pragma once

// What a processor shares with its worker threads and its monitoring thread. Private to the batch
// transcriber.

#include "whisper_engine/parallel/batch_types.h"
#include "whisper_engine/parallel/event_channel.h"
#include "whisper_engine/parallel/parallel_processor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavelo::whisper_engine {

// Every chunk is in exactly one of these (given unique ids); moves happen under the queue's write lock.
struct ChunkQueue {
    std::vector<parallel_processor::BatchAudioChunk> pending;  // taken from the end
    std::vector<std::pair<parallel_processor::BatchAudioChunk, std::uint32_t>> retry_queue;  // taken first
    std::unordered_map<std::uint32_t, parallel_processor::BatchAudioChunk> processing;
    std::unordered_map<std::uint32_t, TranscriptionResult> completed;
    std::unordered_map<std::uint32_t, ChunkFailure> failed;
};

// A counting semaphore with a run-time count: the workers of one processor that may run at once, across
// its runs.
class WorkerPermits {
public:
    explicit WorkerPermits(std::size_t count) : available_(count) {}
    void acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return available_ > 0; });
        --available_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++available_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t available_;
};

struct BatchRun {
    BatchRun(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor, ProcessorSeams seams,
             EventChannel::Sender events)
        : config(config), monitor(std::move(monitor)), seams(std::move(seams)), events(std::move(events)),
          permits(config.max_workers) {}

    const ParallelConfig config;
    const std::shared_ptr<SystemMonitor> monitor;
    const ProcessorSeams seams;
    const EventChannel::Sender events;

    mutable std::shared_mutex queue_mutex;
    ChunkQueue queue;
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> monitor_cancelled{false};
    WorkerPermits permits;

    // Sleeps `duration` unless `until()` becomes true first; stop and cancel wake every sleeper at once.
    template <class Until>
    void sleep_for(std::chrono::milliseconds duration, Until until) {
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, duration, until);
    }
    void wake_sleepers() {
        { std::lock_guard lock(wake_mutex_); }
        wake_.notify_all();
    }

private:
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

// The body of one worker thread; its error (permit, engine or model) is only its result. `threads`: the
// worker's Whisper threads.
util::Result<void> run_worker(const std::shared_ptr<BatchRun>& run, std::uint32_t worker_id,
                              const std::string& model_name, int threads);

// The body of the monitoring thread of one run.
void run_resource_monitoring(const std::shared_ptr<BatchRun>& run);

}  // namespace tavelo::whisper_engine
