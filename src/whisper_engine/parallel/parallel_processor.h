#pragma once

// Transcribes a list of audio chunks with several Whisper workers at once. Each worker owns an engine with
// its own copy of the model; the workers share one queue, retry failed chunks first, and pause while a
// monitoring thread finds the machine overloaded.

#include "util/result.h"
#include "whisper_engine/parallel/batch_types.h"
#include "whisper_engine/parallel/event_channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::whisper_engine {

class SystemMonitor;
class WhisperEngine;

// One attempt's call into a worker's engine. Tests replace it to inject faults.
using ChunkTranscriber = std::function<util::Result<std::string>(
    WhisperEngine& engine, std::uint32_t chunk_id, std::span<const float> samples,
    const std::optional<std::string>& language)>;

struct ProcessorSeams {
    // The folder workers load models from; absent: the engine's default (the app data folder's "models").
    std::optional<std::filesystem::path> models_dir;
    ChunkTranscriber transcriber;  // empty: WhisperEngine::transcribe_audio
    std::chrono::milliseconds attempt_limit{std::chrono::seconds(120)};
    std::chrono::milliseconds repause_gap{std::chrono::seconds(30)};
};

struct BatchRun;

// Whisper threads of each of `workers` workers on `cores` cores: they share the cores instead of each taking
// whisper.cpp's default (up to four), which oversubscribes the machine; never above that default, never 0.
int threads_per_worker(std::size_t cores, std::size_t workers);

class ParallelProcessor {
public:
    struct Created;
    // Never fails; `max_workers` above 4 is lowered to 4.
    static util::Result<Created> create(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor,
                                        ProcessorSeams seams = {});

    ParallelProcessor(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor, ProcessorSeams seams,
                      EventChannel::Sender events);
    // Stops the run and waits for every worker, so a replaced processor leaves no model loaded behind.
    ~ParallelProcessor();
    ParallelProcessor(const ParallelProcessor&) = delete;
    ParallelProcessor& operator=(const ParallelProcessor&) = delete;

    const ParallelConfig& config() const { return config_; }

    // Refuses an unknown model name or an overloaded machine; otherwise queues the chunks and starts the
    // workers and the monitoring thread, then returns.
    util::Result<void> start_processing(std::vector<parallel_processor::BatchAudioChunk> chunks,
                                        const std::string& model_name);
    void pause_processing();
    void resume_processing();
    // Sets the stopped flag and waits for every worker to finish its current attempt and end.
    void stop_processing();
    ProcessingStatus get_processing_status() const;

    // The finished chunks of the current or last run, by chunk id.
    std::vector<TranscriptionResult> results() const;
    std::vector<ChunkFailure> failures() const;

private:
    struct Worker {
        std::uint32_t id = 0;
        std::thread thread;
        std::shared_ptr<std::string> abnormal_end;  // set when an exception escaped the worker
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::size_t workers_for_model(std::size_t count, const std::string& model_name) const;
    void spawn_workers(std::size_t count, const std::string& model_name, int threads);
    void start_resource_monitoring();
    void end_monitoring();

    ParallelConfig config_;
    std::shared_ptr<BatchRun> run_;
    std::vector<Worker> workers_;  // the workers of every run since the last stop
    std::thread monitor_thread_;
};

struct ParallelProcessor::Created {
    std::unique_ptr<ParallelProcessor> processor;
    EventReceiver events;
};

}  // namespace tavelo::whisper_engine
