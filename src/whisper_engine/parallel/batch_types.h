#pragma once

// The records of the parallel batch transcriber: its input chunks, per-chunk outcomes, events and status.

#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavelo::whisper_engine::parallel_processor {

// One piece of audio to transcribe; distinct from the recording pipeline's chunk.
struct BatchAudioChunk {
    std::uint32_t id = 0;
    std::vector<float> data;  // mono; handed to the engine unchanged, so 16 kHz
    std::uint32_t sample_rate = 0;
    double start_time_ms = 0.0;
    double duration_ms = 0.0;
};

util::Json to_json(const BatchAudioChunk& chunk);
// An object with the five keys (others ignored) or an array of the five values; the reader's message
// otherwise ("missing field `duration_ms`", "invalid type: …, expected struct AudioChunk").
util::Result<BatchAudioChunk> audio_chunk_from_json(const util::Json& value);

}  // namespace tavelo::whisper_engine::parallel_processor

namespace tavelo::whisper_engine {

struct ParallelConfig {
    std::size_t max_workers = 2;  // permits, and the bound on a run's workers; at most 4 in a processor
    std::uint64_t memory_per_worker_mb = 512;  // nominal, only reported
    std::uint64_t monitor_interval_ms = 10000;
    std::uint32_t max_retries = 3;  // further attempts after a chunk's first failure
};

struct TranscriptionResult {
    std::uint32_t chunk_id = 0;
    std::string text;
    double start_time_ms = 0.0;
    std::uint64_t processing_time_ms = 0;
    std::string model_name;
};

// One failed attempt.
struct ChunkFailure {
    std::uint32_t chunk_id = 0;
    std::string error;
    std::uint32_t retry_count = 0;  // further attempts made before this one
    bool will_retry = false;
};

namespace processing_event {
struct ChunkCompleted {
    TranscriptionResult result;
};
struct ChunkFailed {
    ChunkFailure failure;
};
struct WorkerStarted {
    std::uint32_t worker_id = 0;
};
struct WorkerStopped {
    std::uint32_t worker_id = 0;
};
struct ResourceConstraint {
    std::string reason;
};
struct ProcessingPaused {};
struct ProcessingResumed {};
}  // namespace processing_event

using ProcessingEvent = std::variant<processing_event::ChunkCompleted, processing_event::ChunkFailed,
                                     processing_event::WorkerStarted, processing_event::WorkerStopped,
                                     processing_event::ResourceConstraint, processing_event::ProcessingPaused,
                                     processing_event::ProcessingResumed>;

struct ProcessingStatus {
    std::size_t total_chunks = 0;  // pending + processing + completed + failed
    std::size_t pending_chunks = 0;
    std::size_t processing_chunks = 0;
    std::size_t completed_chunks = 0;
    std::size_t failed_chunks = 0;
    std::size_t retry_queue_size = 0;
    bool is_paused = false;
    bool is_stopped = false;
};

util::Json to_json(const ProcessingStatus& status);

}  // namespace tavelo::whisper_engine
