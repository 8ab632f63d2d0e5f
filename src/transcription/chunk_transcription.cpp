/*
 * Turns one audio chunk into trimmed text. The samples are brought to the engine's rate, moved
 * into the speech engine, and the resulting transcript or error is handed back to the caller. A
 * failure from the engine is also emitted as an app event on the way out, while a chunk without
 * samples returns an error with no event and no engine call.
 */
#include "transcription/chunk_transcription.h"

#include "audio/resample.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "util/text.h"

#include <fmt/format.h>

using tavelo::core::AppHandle;
using tavelo::util::Json;
namespace text = tavelo::util::text;

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_whitespace(text)); }

// Needs at least one sample, since an empty vector would divide zero by zero and give NaN. For
// example, {0.5, -0.5} gives 0.25.
float mean_energy(const std::vector<float>& samples) {
    float sum = 0.0f;
    for (float s : samples) sum += s * s;
    return sum / static_cast<float>(samples.size());
}

TranscriptionError report(AppHandle& app, TranscriptionError error) {
    app.emit("transcription-error", chunk_error_payload(error));
    return error;
}

}  // namespace

// The error text appears twice: bare under "error", and after "Transcription failed: " in the
// fallback message.
Json chunk_error_payload(const TranscriptionError& error) {
    std::string text = display_text(error);
    Json payload = Json::object();
    payload["actionable"] = false;
    payload["error"] = text;
    payload["errorCode"] = "TRANSCRIPTION_FAILED";
    payload["fallbackMessage"] = fmt::format("Transcription failed: {}", text);
    payload["i18nKey"] = "errors.transcriptionFailed";
    return payload;
}

ChunkOutcome transcribe_chunk_with_provider(const TranscriptionEngine& engine, audio::AudioChunk chunk,
                                            AppHandle& app) {
    const std::uint64_t chunk_id = chunk.chunk_id;
    // Pipeline chunks already arrive at 16 kHz and are handed on without a copy.
    std::vector<float> samples =
        chunk.sample_rate == kEngineSampleRateHz
            ? std::move(chunk.data)
            : audio::resample_audio(chunk.data, chunk.sample_rate, kEngineSampleRateHz);
    chunk.data = {};

    // Tested after resampling, so a conversion that yields nothing is caught too. It must stay
    // ahead of the log line below, which takes the mean energy.
    if (samples.empty()) {
        LOG_WARN("Audio chunk {} is empty, skipping transcription", chunk_id);
        return TranscriptionError{TranscriptionError::AudioTooShort{0, kMinimumChunkSamples}};
    }
    LOG_INFO("Processing speech audio chunk {} with {} samples (energy: {:.6f})", chunk_id, samples.size(),
             mean_energy(samples));

    SpeechEngine& speech = *engine.engine;
    auto outcome = speech.transcribe(std::move(samples));
    if (auto* error = std::get_if<TranscriptionError>(&outcome)) {
        // A local engine's failure is logged in the engine's own words.
        const auto* failed = std::get_if<TranscriptionError::EngineFailed>(&error->value);
        LOG_ERROR("{} transcription failed for chunk {}: {}", speech.name(), chunk_id,
                  failed ? failed->message : display_text(*error));
        return report(app, std::move(*error));
    }
    // A reference into `outcome`, so the trimming below changes the value that is returned.
    auto& result = std::get<ChunkTranscript>(outcome);
    result.text = trimmed(result.text);
    // Text that trims to nothing is still returned as a success; only the completion log is
    // skipped.
    if (!result.text.empty()) {
        if (!speech.reports_confidence()) {
            // Logs the length of the text in bytes, not the words spoken.
            LOG_INFO("{} transcription complete for chunk {}: '{}'", speech.name(), chunk_id,
                     result.text.size());
        } else {
            std::string confidence = result.confidence ? fmt::format("confidence: {:.2f}", *result.confidence)
                                                       : std::string("no confidence");
            LOG_INFO("{} transcription complete for chunk {}: '{}' ({}, partial: {})", speech.name(),
                     chunk_id, result.text.size(), confidence, result.is_partial);
        }
    }
    return outcome;
}

}  // namespace tavelo::transcription
