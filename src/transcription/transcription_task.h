#pragma once

#include "speech_pipeline/speech_segment_queue.h"
#include "transcription/transcript_update.h"
#include "transcription/transcription_engine.h"
#include "util/result.h"

#include <functional>
#include <future>
#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

// The join handle of a transcription task. Dropping it detaches the task.
class TranscriptionTaskHandle {
public:
    TranscriptionTaskHandle() = default;
    explicit TranscriptionTaskHandle(std::shared_future<std::optional<std::string>> done)
        : done_(std::move(done)) {}

    bool valid() const { return done_.valid(); }
    bool is_finished() const;
    // Waits without a limit; an error when the task ended abnormally (the failure's text).
    util::Result<void> wait() const;

private:
    std::shared_future<std::optional<std::string>> done_;
};

using EngineSource = std::function<util::Result<TranscriptionEngine>(core::AppHandle&)>;

// Starts the coordinator of one recording's transcription on the runtime and returns at once. The task
// ends when the pipeline has closed the queue and every segment has been dealt with.
// Each accepted update also goes to `sink`, when one is given.
TranscriptionTaskHandle start_transcription_task(core::AppHandle& app,
                                                 speech_pipeline::SpeechSegmentReceiver receiver,
                                                 TranscriptSink sink = {});
// The same with the engine obtained elsewhere (tests, benchmarks).
TranscriptionTaskHandle start_transcription_task_with(core::AppHandle& app,
                                                      speech_pipeline::SpeechSegmentReceiver receiver,
                                                      EngineSource engine_source, TranscriptSink sink = {});

}  // namespace tavelo::transcription
