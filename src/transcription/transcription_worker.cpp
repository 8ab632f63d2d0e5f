/*
 * Turns audio chunks into transcript events, one chunk at a time, until the channel ends.
 * run_transcription_worker receives the chunks and process_chunk decides the fate of each:
 * transcribed and emitted, rejected for low confidence or empty text, skipped as too short, or
 * counted as lost. Whatever the fate, a chunk that is processed normally passes through exactly
 * one of emit_progress and finish_silently, which raise the completed count. The coordinator
 * relies on that count to tell whether anything went missing.
 */
#include "transcription/transcription_worker.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "transcription/chunk_transcription.h"
#include "transcription/transcript_update.h"

#include <fmt/format.h>

#include <cmath>

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";

float confidence_threshold(const TranscriptionEngine& engine) {
    return engine.engine->confidence_threshold();
}

// A result without a confidence is shown as N/A in the logs; otherwise two decimals are kept, so
// 0.876 reads 0.88.
std::string confidence_label(const std::optional<float>& confidence) {
    return confidence ? fmt::format("{:.2f}", *confidence) : std::string("N/A");
}

// Reading the flag and setting it are two separate calls, so the event stays single only while one
// thread at a time comes through here.
void emit_speech_detected_once(AppHandle& app) {
    bool emitted = speech_detected_emitted();
    LOG_INFO("🔍 Checking speech-detected flag: current={}, will_emit={}", emitted, !emitted);
    if (emitted) {
        LOG_INFO("🔍 Speech already detected in this session, not re-emitting");
        return;
    }
    set_speech_detected_emitted();
    Json payload = Json::object();
    payload["message"] = "Speech activity detected";
    app.emit("speech-detected", payload);
    LOG_INFO("🎤 ✅ First speech detected - successfully emitted speech-detected event");
}

void emit_update(const WorkerContext& ctx, const ChunkTranscript& result, double start_s, double duration_s) {
    // The sequence number is drawn only for accepted results, so rejected chunks use none up. It
    // is set before the sink and the event, and both carry the same number.
    TranscriptUpdate update = chunk_update(result.text, result, start_s, duration_s);
    update.sequence_id = next_sequence_id();
    if (ctx.sink) ctx.sink(update);
    ctx.app->emit("transcript-update", to_json(update));
}

void emit_progress(const WorkerContext& ctx, bool note) {
    // fetch_add gives the value before the addition, hence the + 1. Calling this twice for a
    // chunk, or together with finish_silently, would push completed past what was queued.
    std::uint64_t completed = ctx.state->chunks_completed.fetch_add(1) + 1;
    std::uint64_t queued = ctx.state->chunks_queued.load();
    ctx.state->touch();
    // Logs each fifth completion and the chunks picked by note; the event below goes out for each
    // call.
    if (completed % 5 == 0 || note) {
        double shown =
            static_cast<double>(completed) / static_cast<double>(std::max<std::uint64_t>(queued, 1)) * 100.0;
        LOG_INFO("Worker {}: Progress {}/{} chunks ({:.1f}%)", ctx.worker_id, completed, queued, shown);
    }
    // The fraction is cut off, not rounded: 2 of 3 gives 66, while the log line shows 66.7. Since
    // queued grows while input still arrives, the figure can fall, for instance from 100 at 4 of 4
    // to 62 at 5 of 8.
    auto percentage = queued == 0 ? 100u
                                  : static_cast<std::uint32_t>(static_cast<double>(completed) /
                                                               static_cast<double>(queued) * 100.0);
    Json payload = Json::object();
    payload["chunks_completed"] = completed;
    payload["chunks_queued"] = queued;
    payload["message"] = fmt::format("Worker {} processing... ({}/{})", ctx.worker_id, completed, queued);
    payload["progress_percentage"] = percentage;
    payload["worker_id"] = ctx.worker_id;
    ctx.app->emit("transcription-progress", payload);
}

// A chunk that leaves no text and no event of its own.
void finish_silently(const WorkerContext& ctx, bool lost) {
    // A lost chunk raises both counters. Without the completed one, check_counts would wait for it
    // and then count it as lost a second time.
    if (lost) ctx.state->chunks_lost.fetch_add(1);
    ctx.state->chunks_completed.fetch_add(1);
    ctx.state->touch();
}

void process_chunk(const WorkerContext& ctx, audio::AudioChunk chunk) {
    const std::uint64_t chunk_id = chunk.chunk_id;
    const bool note = chunk_id % 10 == 0;
    if (note)
        LOG_INFO("👷 Worker {} processing chunk {} with {} samples", ctx.worker_id, chunk_id,
                 chunk.data.size());

    // Checked for each chunk, because the model can be unloaded while chunks are still queued. The
    // remaining ones are drained and marked lost, which lets the counts meet.
    if (!ctx.engine.is_model_loaded()) {
        LOG_WARN("⚠️ Worker {}: Model unloaded, but continuing to preserve chunk {}", ctx.worker_id, chunk_id);
        finish_silently(ctx, true);
        return;
    }

    // Start and duration are read before the chunk is moved into the transcription call. The
    // duration is samples over rate: 48000 samples at 16000 per second make 3.0 seconds.
    const double start_s = chunk.timestamp;
    const double duration_s = static_cast<double>(chunk.data.size()) / static_cast<double>(chunk.sample_rate);
    ChunkOutcome outcome = transcribe_chunk_with_provider(ctx.engine, std::move(chunk), *ctx.app);

    if (auto* error = std::get_if<TranscriptionError>(&outcome)) {
        // The model can also go between the check above and the call; the chunk is treated the
        // same way.
        if (error->is<TranscriptionError::ModelNotLoaded>()) {
            LOG_WARN("Worker {}: Model unloaded during transcription", ctx.worker_id);
            finish_silently(ctx, true);
            return;
        }
        // Too little audio is not a loss: the chunk only counts as completed, and the final report
        // can still be a full success.
        if (error->is<TranscriptionError::AudioTooShort>()) {
            LOG_INFO("Worker {}: {}", ctx.worker_id, display_text(*error));
            finish_silently(ctx, false);
            return;
        }
        std::string text = display_text(*error);
        LOG_WARN("Worker {}: Transcription failed: {}", ctx.worker_id, text);
        ctx.app->emit("transcription-warning", Json(text));
        // Its speech is not in the transcript: counted as lost, so the end does not claim success.
        ctx.state->chunks_lost.fetch_add(1);
        emit_progress(ctx, note);
        return;
    }

    const auto& result = std::get<ChunkTranscript>(outcome);
    const float threshold = confidence_threshold(ctx.engine);
    const std::string label = confidence_label(result.confidence);
    LOG_INFO(
        "🔍 Worker {} transcription result: text='<{} bytes>', confidence={}, partial={}, threshold={:.2f}",
        ctx.worker_id, result.text.size(), label, result.is_partial, threshold);

    // NaN compares false, so a confidence that is not a number rejects the result.
    const bool has_text = !result.text.empty();
    // The threshold itself passes. With a threshold of 0.5, a confidence of 0.5 is accepted and
    // 0.4 is not, while a text without any confidence is accepted.
    const bool accepted = has_text && (!result.confidence || *result.confidence >= threshold);
    if (!accepted) {
        if (has_text && result.confidence && note) {
            LOG_INFO("Worker {} low-confidence transcription (confidence: {:.2f}), skipping", ctx.worker_id,
                     *result.confidence);
        }
        // A rejected result counts as completed but not as lost, since the engine did handle the
        // chunk.
        emit_progress(ctx, note);
        return;
    }

    LOG_INFO("✅ Worker {} transcribed: <{} bytes> (confidence: {}, partial: {})", ctx.worker_id,
             result.text.size(), label, result.is_partial);
    // Comes before the update, so listeners hear of detected speech ahead of the first text.
    emit_speech_detected_once(*ctx.app);
    emit_update(ctx, result, start_s, duration_s);
    emit_progress(ctx, note);
}

}  // namespace

void run_transcription_worker(const WorkerContext& ctx) {
    LOG_INFO("👷 Worker {} started", ctx.worker_id);
    const std::string label = ctx.engine.label();
    // Only logs. The loop below runs in either case, because process_chunk asks again for each
    // chunk and the queue has to be drained.
    if (ctx.engine.is_model_loaded()) {
        LOG_INFO("✅ Worker {} pre-validation: {} model '{}' is loaded and ready", ctx.worker_id, label,
                 ctx.engine.current_model().value_or("unknown"));
    } else {
        LOG_WARN("⚠️ Worker {} pre-validation: {} model not loaded - chunks may be skipped", ctx.worker_id,
                 label);
    }

    while (auto chunk = ctx.chunks->receive()) process_chunk(ctx, std::move(*chunk));

    // The coordinator sets the flag before it lets the channel end, and only this worker counts
    // completions: at this point the counts can no longer change, so there is nothing to wait for.
    std::uint64_t completed = ctx.state->chunks_completed.load();
    std::uint64_t queued = ctx.state->chunks_queued.load();
    // This condition affects the log alone; the coordinator does the waiting and the reporting of
    // a gap.
    if (!ctx.input_finished->load() || completed < queued) {
        LOG_WARN("👷 Worker {} detected potential chunk loss: {}/{} completed, waiting...", ctx.worker_id,
                 completed, queued);
    }
    LOG_INFO("👷 Worker {} finishing - all {}/{} chunks processed", ctx.worker_id, completed, queued);
    LOG_INFO("👷 Worker {} completed", ctx.worker_id);
}

}  // namespace tavelo::transcription
