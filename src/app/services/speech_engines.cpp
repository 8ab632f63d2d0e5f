/*
 * Wraps each on-device engine in an adapter, so transcription can drive both through one
 * interface. The installer registers two callables per provider: one wraps the engine currently in
 * the slot, the other initialises the engine. Audio chunks then go through the adapter to the
 * engine, and its result or error comes back as a chunk outcome. The adapters keep no state beyond
 * a shared pointer to their engine, so a loaded model belongs to the engine and outlives the
 * adapter.
 */
#include "app/services/speech_engines.h"

#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/parakeet_engine.h"
#include "transcription/speech_engine.h"
#include "transcription/transcript_config.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/whisper_engine.h"

using tavelo::util::Result;

namespace tavelo::app {
namespace {

using transcription::ChunkOutcome;
using transcription::ChunkTranscript;
using transcription::LocalSpeechEngine;
using transcription::SpeechModelEntry;
using transcription::TranscriptionError;

// Turns an engine's error text into the EngineFailed variant, the one error kind these adapters
// produce.
ChunkOutcome engine_failed(std::string message) {
    return TranscriptionError{TranscriptionError::EngineFailed{std::move(message)}};
}

class WhisperSpeechEngine final : public LocalSpeechEngine {
public:
    explicit WhisperSpeechEngine(std::shared_ptr<whisper_engine::WhisperEngine> engine)
        : engine_(std::move(engine)) {}

    std::string name() const override { return "Whisper"; }
    std::string label() const override { return "Whisper (direct)"; }
    // Whisper's confidence grows with the text's length, so it would drop short answers ("Да."): it is
    // kept in the update but rejects nothing.
    float confidence_threshold() const override { return 0.0f; }
    bool reports_confidence() const override { return true; }
    bool is_model_loaded() override { return engine_->is_model_loaded(); }
    std::optional<std::string> current_model() override { return engine_->get_current_model(); }

    ChunkOutcome transcribe(std::vector<float> samples) override {
        // The language preference is read again for every chunk, so a change applies from the next
        // chunk on without a new adapter.
        auto result = engine_->transcribe_audio_with_confidence(
            samples, whisper_engine::commands::language_preference());
        if (!result) return engine_failed(result.error());
        return ChunkTranscript{std::move(result->text), result->confidence, result->is_partial};
    }

    Result<std::vector<SpeechModelEntry>> discover_models() override {
        std::vector<SpeechModelEntry> entries;
        // The trailing false is the int8 flag, which the Parakeet adapter fills from the model's
        // quantization. Entries are built by position, so the field order of SpeechModelEntry
        // matters here.
        for (auto& info : engine_->discover_models())
            entries.push_back({std::move(info.name), std::move(info.path), std::move(info.status), false});
        return entries;
    }
    Result<void> load_model(const std::string& name) override { return engine_->load_model(name); }
    void unload_model() override { engine_->unload_model(); }

private:
    std::shared_ptr<whisper_engine::WhisperEngine> engine_;
};

// Differs from the Whisper adapter in three ways: no language is passed, no confidence comes back,
// and the model list marks int8 variants.
class ParakeetSpeechEngine final : public LocalSpeechEngine {
public:
    explicit ParakeetSpeechEngine(std::shared_ptr<parakeet_engine::ParakeetEngine> engine)
        : engine_(std::move(engine)) {}

    std::string name() const override { return "Parakeet"; }
    std::string label() const override { return "Parakeet (direct)"; }
    float confidence_threshold() const override { return 0.0f; }
    // Must agree with transcribe, which leaves the confidence empty.
    bool reports_confidence() const override { return false; }
    bool is_model_loaded() override { return engine_->is_model_loaded(); }
    std::optional<std::string> current_model() override { return engine_->get_current_model(); }

    ChunkOutcome transcribe(std::vector<float> samples) override {
        auto text = engine_->transcribe_audio(std::move(samples));
        if (!text) return engine_failed(text.error());
        // nullopt says that no confidence was measured, which a number such as 0.0 would not; the
        // chunk is never marked partial.
        return ChunkTranscript{std::move(text).value(), std::nullopt, false};
    }

    Result<std::vector<SpeechModelEntry>> discover_models() override {
        std::vector<SpeechModelEntry> entries;
        for (auto& info : engine_->discover_models()) {
            // Only Int8 sets the flag; every other quantization is listed as false.
            const bool int8 = info.quantization == parakeet_engine::QuantizationType::Int8;
            entries.push_back({std::move(info.name), std::move(info.path), std::move(info.status), int8});
        }
        return entries;
    }
    Result<void> load_model(const std::string& name) override { return engine_->load_model(name); }
    void unload_model() override { engine_->unload_model(); }

private:
    std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
};

}  // namespace

void install_speech_engines() {
    transcription::install_speech_engine(
        transcription::kLocalWhisperProvider,
        {[]() -> std::shared_ptr<LocalSpeechEngine> {
             // The slot is asked on each call, so an engine put in later is found without
             // installing again. An empty slot gives null instead of an adapter, because the
             // adapter's methods use engine_ unchecked. The adapter's shared pointer keeps the
             // engine alive while a caller still holds it.
             auto engine = whisper_engine::commands::current_engine();
             return engine ? std::make_shared<WhisperSpeechEngine>(std::move(engine)) : nullptr;
         },
         [] { return whisper_engine::commands::whisper_init(); }});
    transcription::install_speech_engine(
        transcription::kParakeetProvider,
        {[]() -> std::shared_ptr<LocalSpeechEngine> {
             auto engine = parakeet_engine::commands::current_engine();
             return engine ? std::make_shared<ParakeetSpeechEngine>(std::move(engine)) : nullptr;
         },
         [] { return parakeet_engine::commands::parakeet_init(); }});
}

}  // namespace tavelo::app
