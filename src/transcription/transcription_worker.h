#pragma once

// The worker of a transcription task: private to the room.

#include "audio/audio_channel.h"
#include "transcription/transcript_update.h"
#include "transcription/transcription_engine.h"
#include "transcription/transcription_state.h"

#include <atomic>
#include <memory>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

struct WorkerContext {
    TranscriptionEngine engine;
    core::AppHandle* app = nullptr;
    // Shared with the coordinator, so its sends keep succeeding even when the worker ended abnormally.
    std::shared_ptr<audio::AudioReceiver> chunks;
    std::shared_ptr<TranscriptionState> state;
    std::shared_ptr<std::atomic<bool>> input_finished;
    std::uint32_t worker_id = 0;
    TranscriptSink sink;  // may be empty
};

// Transcribes chunks in order until the channel ends.
void run_transcription_worker(const WorkerContext& ctx);

}  // namespace tavelo::transcription
