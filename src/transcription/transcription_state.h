#pragma once

// The process-wide slots of the transcription task and the live status built from them.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavelo::transcription {

// The counters of one task. Queued grows before a chunk is forwarded, completed once per chunk the
// worker took (whatever became of it), lost for chunks the worker could not transcribe.
struct TranscriptionState {
    std::atomic<std::uint64_t> chunks_queued{0};
    std::atomic<std::uint64_t> chunks_completed{0};
    std::atomic<std::uint64_t> chunks_lost{0};
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> last_activity_ms{0};  // Unix time of the last chunk taken or finished

    void touch();
};

// `TRANSCRIPTION_STATE`: replaced by every task start, cleared after `transcription-complete`.
void replace_transcription_state(std::shared_ptr<TranscriptionState> state);
void clear_transcription_state();

// `SEQUENCE_COUNTER`: never reset; the value before the increase.
std::uint64_t next_sequence_id();

// `SPEECH_DETECTED_EMITTED`: once-per-recording `speech-detected`; the recording start resets it.
bool speech_detected_emitted();
void set_speech_detected_emitted();
void reset_speech_detected_flag();

// What `get_transcription_status` reports: chunks not yet finished by the running task.
struct LiveTranscriptionStatus {
    std::uint64_t chunks_in_queue = 0;
    bool is_processing = false;
    std::uint64_t last_activity_ms = 0;
};
LiveTranscriptionStatus current_transcription_status();

}  // namespace tavelo::transcription
