#pragma once

// The one interface through which transcription reaches a speech engine. The engines sit below this room
// and cannot see it: app/ wraps each in an adapter and installs it here by its provider name.

#include "transcription/transcription_provider.h"
#include "util/result.h"
#include "whisper_engine/model_status.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::transcription {

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // The engine's name in log lines: "Whisper", "Parakeet" or a provider's own.
    virtual std::string name() const = 0;
    // How the worker names it: "Whisper (direct)", "Parakeet (direct)" or a provider's name.
    virtual std::string label() const = 0;
    // Results below this confidence are dropped.
    virtual float confidence_threshold() const = 0;
    // False for an engine that never gives a confidence; its log lines then carry the text alone.
    virtual bool reports_confidence() const = 0;

    virtual bool is_model_loaded() = 0;
    virtual std::optional<std::string> current_model() = 0;
    // Mono 16 kHz samples. A local engine's failure is EngineFailed with the engine's own text.
    virtual ChunkOutcome transcribe(std::vector<float> samples) = 0;
};

// One catalogue model as the orchestration reads it.
struct SpeechModelEntry {
    std::string name;
    std::filesystem::path path;
    whisper_engine::ModelStatus status;
    bool int8 = false;  // quantization Int8
};

// An on-device engine, whose models the orchestration discovers, loads and unloads.
class LocalSpeechEngine : public SpeechEngine {
public:
    // Catalogue order, after refreshing the statuses.
    virtual util::Result<std::vector<SpeechModelEntry>> discover_models() = 0;
    virtual util::Result<void> load_model(const std::string& name) = 0;
    virtual void unload_model() = 0;
};

// How the orchestration reaches the process-wide engine of one provider.
struct SpeechEngineSource {
    // A copy of the engine slot; null while it is empty.
    std::function<std::shared_ptr<LocalSpeechEngine>()> current;
    // Creates the engine when the slot is empty; the engine's own error text on failure.
    std::function<util::Result<void>()> init;
};

// Installed once at start-up (tests install fakes); a later call for the same provider replaces it.
void install_speech_engine(const std::string& provider, SpeechEngineSource source);
void uninstall_speech_engine(const std::string& provider);
// Null when nothing is installed for the provider or its slot is empty.
std::shared_ptr<LocalSpeechEngine> current_speech_engine(const std::string& provider);
// "Failed to initialize {engine} engine: the {engine} engine is not part of this build" when nothing is
// installed for the provider.
util::Result<void> init_speech_engine(const std::string& provider);

// A provider as an engine of this interface.
std::shared_ptr<SpeechEngine> provider_speech_engine(std::shared_ptr<TranscriptionProvider> provider);

}  // namespace tavelo::transcription
