/*
 * Turns a batch of speech segments into transcript updates, one engine call after another. The
 * model is checked first, then the engine is fetched, and only then are segments fed to it.
 * Segments that are too short, blank or below the threshold drop out singly. Any other engine
 * error ends the batch and discards the updates gathered so far.
 */
#include "transcription/speech_transcription.h"

#include "core/logging/log.h"
#include "transcription/model_readiness.h"
#include "transcription/transcription_engine.h"
#include "util/text.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";
}  // namespace

Result<std::vector<TranscriptUpdate>> transcribe_speech_segments(core::AppHandle& app,
                                                                 std::vector<audio::AudioChunk> segments) {
    std::vector<TranscriptUpdate> updates;
    // Returning before the readiness check means an empty batch needs no model and cannot fail.
    if (segments.empty()) return updates;
    // As a recording's start does: the configured model, or the first available one.
    if (auto ready = validate_transcription_model_ready(app); !ready) return std::move(ready).take_error();
    auto engine = get_or_init_transcription_engine(app);
    if (!engine) return std::move(engine).take_error();
    SpeechEngine& speech = *engine->engine;
    for (auto& segment : segments) {
        const double start_s = segment.timestamp;
        // Must be computed before the samples are moved into the engine call below. For example,
        // 32000 samples at 16000 Hz give 2.0 s.
        const double duration_s = double(segment.data.size()) / double(segment.sample_rate);
        auto outcome = speech.transcribe(std::move(segment.data));
        if (auto* error = std::get_if<TranscriptionError>(&outcome)) {
            if (error->is<TranscriptionError::AudioTooShort>()) continue;
            return make_error(display_text(*error));
        }
        auto& result = std::get<ChunkTranscript>(outcome);
        std::string text(util::text::trim_unicode_whitespace(result.text));
        // NaN compares false, so a confidence that is not a number rejects the result, as live.
        if (text.empty() || (result.confidence && !(*result.confidence >= speech.confidence_threshold())))
            continue;
        // A result without a confidence skipped the threshold test and is kept.
        updates.push_back(chunk_update(std::move(text), result, start_s, duration_s));
    }
    LOG_INFO("{} transcribed {} of {} recovered speech segments", speech.name(), updates.size(),
             segments.size());
    return updates;
}

}  // namespace tavelo::transcription
