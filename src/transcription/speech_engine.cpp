/*
 * Keeps a process-wide table from provider name to the callbacks that reach its on-device engine,
 * and wraps a pluggable provider in the engine interface. Looking up or initialising an engine
 * copies the entry out under the mutex and calls it once the lock is released. The table holds
 * callbacks rather than engines, so each lookup asks the source afresh. A wrapped provider
 * bypasses the table.
 */
#include "transcription/speech_engine.h"

#include "transcription/transcript_config.h"
#include "whisper_engine/engine_slot.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {

// A provider's confidence is its own and keeps its threshold.
constexpr float kProviderConfidenceThreshold = 0.3f;

struct Sources {
    std::mutex mutex;
    std::map<std::string, SpeechEngineSource, std::less<>> by_provider;
};
// Built on first use, so an install during static initialisation still finds a constructed table.
Sources& sources() {
    static Sources s;
    return s;
}

// Returns a copy so that callers run the callbacks without the lock: a slow init would otherwise
// block every lookup, and a callback that came back into this table would deadlock.
std::optional<SpeechEngineSource> source_of(const std::string& provider) {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    auto it = s.by_provider.find(provider);
    if (it == s.by_provider.end()) return std::nullopt;
    return it->second;
}

class ProviderSpeechEngine final : public SpeechEngine {
public:
    explicit ProviderSpeechEngine(std::shared_ptr<TranscriptionProvider> provider)
        : provider_(std::move(provider)) {}

    std::string name() const override { return std::string(provider_->provider_name()); }
    std::string label() const override { return name(); }
    float confidence_threshold() const override { return kProviderConfidenceThreshold; }
    bool reports_confidence() const override { return true; }
    bool is_model_loaded() override { return provider_->is_model_loaded(); }
    std::optional<std::string> current_model() override { return provider_->get_current_model(); }
    ChunkOutcome transcribe(std::vector<float> samples) override {
        // The language preference is read for each chunk, so a change applies from the next call.
        return provider_->transcribe(std::move(samples), whisper_engine::commands::language_preference());
    }

private:
    std::shared_ptr<TranscriptionProvider> provider_;
};

}  // namespace

void install_speech_engine(const std::string& provider, SpeechEngineSource source) {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    s.by_provider[provider] = std::move(source);
}

void uninstall_speech_engine(const std::string& provider) {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    s.by_provider.erase(provider);
}

std::shared_ptr<LocalSpeechEngine> current_speech_engine(const std::string& provider) {
    auto source = source_of(provider);
    // An empty `current` gives null too, since calling an empty std::function throws.
    return source && source->current ? source->current() : nullptr;
}

Result<void> init_speech_engine(const std::string& provider) {
    auto source = source_of(provider);
    if (!source || !source->init) {
        // Any name other than "parakeet" is reported as Whisper.
        const std::string_view engine = provider == kParakeetProvider ? "Parakeet" : "Whisper";
        return make_error(
            fmt::format("Failed to initialize {0} engine: the {0} engine is not part of this build", engine));
    }
    return source->init();
}

std::shared_ptr<SpeechEngine> provider_speech_engine(std::shared_ptr<TranscriptionProvider> provider) {
    return std::make_shared<ProviderSpeechEngine>(std::move(provider));
}

}  // namespace tavelo::transcription
