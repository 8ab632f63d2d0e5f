/*
 * Holds the process-wide progress of live transcription: the current task's counters, a sequence
 * counter and a once-only flag. The mutex guards just the pointer to the task's counters, which
 * are atomics and need no lock themselves. The status reader copies that pointer, so the counters
 * stay alive even if the slot is replaced or cleared meanwhile.
 */
#include "transcription/transcription_state.h"

#include "core/logging/log.h"

#include <chrono>
#include <mutex>

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";

std::mutex g_state_mutex;
std::shared_ptr<TranscriptionState> g_transcription_state;  // TRANSCRIPTION_STATE
std::atomic<std::uint64_t> g_sequence_counter{0};           // SEQUENCE_COUNTER
std::atomic<bool> g_speech_detected_emitted{false};         // SPEECH_DETECTED_EMITTED

std::shared_ptr<TranscriptionState> current_state() {
    std::lock_guard lock(g_state_mutex);
    return g_transcription_state;
}

}  // namespace

void TranscriptionState::touch() {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 is clamped to 0, as a negative count would wrap to a huge unsigned
    // value.
    last_activity_ms.store(static_cast<std::uint64_t>(std::max<std::int64_t>(now.count(), 0)));
}

void replace_transcription_state(std::shared_ptr<TranscriptionState> state) {
    std::lock_guard lock(g_state_mutex);
    g_transcription_state = std::move(state);
}

void clear_transcription_state() {
    std::lock_guard lock(g_state_mutex);
    g_transcription_state.reset();
}

// The atomic increment gives concurrent callers distinct ids, starting at 0.
std::uint64_t next_sequence_id() { return g_sequence_counter.fetch_add(1); }

bool speech_detected_emitted() { return g_speech_detected_emitted.load(); }
void set_speech_detected_emitted() { g_speech_detected_emitted.store(true); }

void reset_speech_detected_flag() {
    g_speech_detected_emitted.store(false);
    LOG_INFO("🔍 SPEECH_DETECTED_EMITTED reset to: {}", false);
}

LiveTranscriptionStatus current_transcription_status() {
    auto state = current_state();
    if (!state || !state->running.load()) return {};
    // Completed is read before queued: a chunk is queued first, so this order keeps the difference
    // from dropping below zero. With 5 queued and 3 completed, 2 remain.
    std::uint64_t completed = state->chunks_completed.load();
    std::uint64_t queued = state->chunks_queued.load();
    return {queued > completed ? queued - completed : 0, true, state->last_activity_ms.load()};
}

}  // namespace tavelo::transcription
