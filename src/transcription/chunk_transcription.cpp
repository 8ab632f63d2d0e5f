#include "transcription/chunk_transcription.h"

#include "audio/recording/resample.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "util/text.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/whisper_engine.h"

#include <fmt/format.h>

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::worker";

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_whitespace(text)); }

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

    if (samples.empty()) {
        LOG_WARN("Audio chunk {} is empty, skipping transcription", chunk_id);
        return TranscriptionError{TranscriptionError::AudioTooShort{0, kMinimumChunkSamples}};
    }
    LOG_INFO("Processing speech audio chunk {} with {} samples (energy: {:.6f})", chunk_id, samples.size(),
             mean_energy(samples));

    if (const auto* w = engine.get<TranscriptionEngine::Whisper>()) {
        auto language = whisper_engine::commands::language_preference();
        auto result = w->engine->transcribe_audio_with_confidence(samples, language);
        if (!result) {
            LOG_ERROR("Whisper transcription failed for chunk {}: {}", chunk_id, result.error());
            return report(app, TranscriptionError{TranscriptionError::EngineFailed{result.error()}});
        }
        std::string text = trimmed(result->text);
        if (!text.empty()) {
            LOG_INFO("Whisper transcription complete for chunk {}: '{}' (confidence: {:.2f}, partial: {})",
                     chunk_id, text.size(), result->confidence, result->is_partial);
        }
        return ChunkTranscript{std::move(text), result->confidence, result->is_partial};
    }

    if (const auto* p = engine.get<TranscriptionEngine::Parakeet>()) {
        auto result = p->engine->transcribe_audio(std::move(samples));
        if (!result) {
            LOG_ERROR("Parakeet transcription failed for chunk {}: {}", chunk_id, result.error());
            return report(app, TranscriptionError{TranscriptionError::EngineFailed{result.error()}});
        }
        std::string text = trimmed(*result);
        if (!text.empty())
            LOG_INFO("Parakeet transcription complete for chunk {}: '{}'", chunk_id, text.size());
        return ChunkTranscript{std::move(text), std::nullopt, false};
    }

    auto& provider = *std::get<TranscriptionEngine::Provider>(engine.value).provider;
    auto language = whisper_engine::commands::language_preference();
    auto outcome = provider.transcribe(std::move(samples), language);
    if (auto* error = std::get_if<TranscriptionError>(&outcome)) {
        LOG_ERROR("{} transcription failed for chunk {}: {}", provider.provider_name(), chunk_id,
                  display_text(*error));
        return report(app, std::move(*error));
    }
    auto& result = std::get<ChunkTranscript>(outcome);
    result.text = trimmed(result.text);
    if (!result.text.empty()) {
        std::string confidence = result.confidence ? fmt::format("confidence: {:.2f}", *result.confidence)
                                                   : std::string("no confidence");
        LOG_INFO("{} transcription complete for chunk {}: '{}' ({}, partial: {})", provider.provider_name(),
                 chunk_id, result.text.size(), confidence, result.is_partial);
    }
    return outcome;
}

}  // namespace tavelo::transcription
