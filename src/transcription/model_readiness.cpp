/*
 * Decides whether a local recording can start and gets a model loaded for it. The stored provider
 * selects the engine; the voice detector is checked, the engine is initialized, and the engine's
 * own step then reports a model that is already loaded or picks and loads one. That step looks the
 * engine up rather than creating it, so initialization has to come first. The transcript
 * configuration is read once for the provider and again, when no model is loaded, for the model
 * name.
 */
#include "transcription/model_readiness.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "speech_pipeline/speech_segmenter.h"
#include "transcription/speech_engine.h"
#include "transcription/transcript_config.h"

#include <fmt/format.h>

#include <algorithm>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {

using whisper_engine::ModelStatus;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::engine";

// The texts that differ between the two engines.
struct EngineTexts {
    // Compared with the stored provider to decide whether the configured model belongs to this
    // engine, so it is more than display text.
    std::string_view provider;
    std::string_view using_configured;
    std::string_view config_ignored;
    std::string_view no_config;
    std::string_view config_error;
    std::string_view nothing_available;
    // Takes two values, the model and then the error.
    std::string_view load_failed_warning;
    // An event name passed to `emit` as it stands, not a pattern.
    std::string_view status_event;
    // Takes the model and then the error; it is also filled with an empty error to obtain the bare
    // prefix.
    std::string_view load_failed;
};

// Initialized by position, and every field has the same type, so two swapped lines would still
// compile. Keep the order of `EngineTexts`.
constexpr EngineTexts kWhisperTexts{
    kLocalWhisperProvider,
    "Using user's configured model: {}",
    "API config uses non-local provider ({}) or empty model, will auto-select",
    "No transcript config found in API, will auto-select model",
    "Failed to get transcript config from API: {}, will auto-select model",
    "No Whisper models are available. Please download a model to enable transcription.",
    "Model '{}' load failed, emitting status change event: {}",
    "model-status-changed",
    "Failed to load model {}: {}",
};

constexpr EngineTexts kParakeetTexts{
    kParakeetProvider,
    "Using user's configured Parakeet model: {}",
    "API config uses non-Parakeet provider ({}) or empty model, will auto-select",
    "No transcript config found in API, will auto-select Parakeet model",
    "Failed to get transcript config from API: {}, will auto-select Parakeet model",
    "No Parakeet models are available. Please download a model to enable fast transcription.",
    "Parakeet model '{}' load failed, emitting status change event: {}",
    "parakeet-model-status-changed",
    "Failed to load Parakeet model {}: {}",
};

// The pattern arrives as a run-time value, so fmt cannot check it at compile time. A pattern with
// more placeholders than arguments throws fmt::format_error when it is used.
std::string format1(std::string_view pattern, std::string_view a) {
    return fmt::format(fmt::runtime(pattern), a);
}
std::string format2(std::string_view pattern, std::string_view a, std::string_view b) {
    return fmt::format(fmt::runtime(pattern), a, b);
}

// Step 3: the configured model, when the configuration is this engine's and names one.
std::optional<std::string> configured_model(AppHandle& app, const EngineTexts& texts) {
    // Two layers are tested in turn: the read itself may fail, and a successful read may hold no
    // configuration. Both give an empty result, which callers treat as "choose automatically"
    // rather than as an error.
    auto config = read_transcript_config(app);
    if (!config) {
        LOG_WARN("{}", format1(texts.config_error, config.error()));
        return std::nullopt;
    }
    if (!*config) {
        LOG_INFO("{}", texts.no_config);
        return std::nullopt;
    }
    const auto& c = **config;
    LOG_INFO("Got transcript config from API - provider: {}, model: {}", c.provider, c.model);
    if (c.provider == texts.provider && !c.model.empty()) {
        LOG_INFO("{}", format1(texts.using_configured, c.model));
        return c.model;
    }
    // Also reached when the provider matches but the model name is empty; the provider logged is
    // then this engine's own.
    LOG_INFO("{}", format1(texts.config_ignored, c.provider));
    return std::nullopt;
}

// "Corrupted" only when the model's own files do not make a model (the page then offers to delete and
// download it again); any other failure (a runtime that cannot be loaded, memory) is an "Error".
Json status_event_payload(const util::Error& error, const std::string& model) {
    Json payload = Json::object();
    payload["error"] = error.message;
    payload["modelName"] = model;
    payload["status"] = error.kind == util::ErrorKind::InvalidFile ? "Corrupted" : "Error";
    return payload;
}

// Returns the model's name on success. On failure it logs, emits the status event and returns the
// error, in that order, because the message is changed only after the event has been built.
Result<std::string> load_or_report(AppHandle& app, const EngineTexts& texts, const std::string& model,
                                   const std::function<Result<void>(const std::string&)>& load) {
    auto loaded = load(model);
    if (loaded) return model;
    // Has to come before `take_error`, which moves the error out of `loaded`.
    LOG_WARN("{}", format2(texts.load_failed_warning, model, loaded.error()));
    util::Error error = std::move(loaded).take_error();
    // The event carries the engine's message without the prefix added below, as the model name has
    // its own field.
    app.emit(texts.status_event, status_event_payload(error, model));
    // The engine's own failure may already name the model with these words: they are said once.
    const std::string prefix = format2(texts.load_failed, model, "");
    // With model "base" the Whisper prefix is "Failed to load model base: ". A message "out of
    // memory" becomes "Failed to load model base: out of memory", while one that already starts
    // with the prefix stays as it is.
    if (!error.message.starts_with(prefix)) error.message = prefix + error.message;
    return error;
}

}  // namespace

// Requires an engine that is already initialized and returns an error otherwise.
Result<std::string> whisper_validate_model_ready_with_config(AppHandle& app) {
    auto engine = current_speech_engine(kLocalWhisperProvider);
    if (!engine) return make_error("Whisper engine not initialized");
    // A loaded model is kept even when the configuration names a different one, since the
    // configuration has not been read yet. If the engine reports a loaded model but no name for
    // it, selection goes on below.
    if (engine->is_model_loaded()) {
        if (auto current = engine->current_model()) {
            LOG_INFO("Model already loaded: {}", *current);
            return *current;
        }
    }

    auto configured = configured_model(app, kWhisperTexts);
    std::vector<std::string> available;
    auto models = engine->discover_models();
    if (!models) return std::move(models).take_error();
    for (const auto& info : *models)
        if (info.status.is<ModelStatus::Available>()) available.push_back(info.name);
    if (available.empty()) return make_error(std::string(kWhisperTexts.nothing_available));

    std::string chosen;
    // The configured name must match an available one exactly. A model that is listed with another
    // status counts as not found, and the first available one is taken instead.
    if (configured && std::find(available.begin(), available.end(), *configured) != available.end()) {
        LOG_INFO("Loading user's configured model: {}", *configured);
        chosen = *configured;
    } else if (configured) {
        LOG_WARN("Configured model '{}' not found, falling back to first available: {}", *configured,
                 available.front());
        chosen = available.front();
    } else {
        LOG_INFO("No configured model, loading first available: {}", available.front());
        chosen = available.front();
    }
    return load_or_report(app, kWhisperTexts, chosen,
                          [&](const std::string& name) { return engine->load_model(name); });
}

// Follows the same steps as the Whisper variant, but the automatic choice prefers an int8 model,
// and a discovery failure gets a prefix of its own.
Result<std::string> parakeet_validate_model_ready_with_config(AppHandle& app) {
    auto engine = current_speech_engine(kParakeetProvider);
    if (!engine) return make_error("Parakeet engine not initialized");
    if (engine->is_model_loaded()) {
        if (auto current = engine->current_model()) {
            LOG_INFO("Parakeet model already loaded: {}", *current);
            return *current;
        }
    }

    auto configured = configured_model(app, kParakeetTexts);
    auto models = engine->discover_models();
    if (!models) return make_error(fmt::format("Failed to discover Parakeet models: {}", models.error()));
    // Keeps whole entries rather than names, because the fallback needs the `int8` flag.
    std::vector<SpeechModelEntry> available;
    for (const auto& entry : *models)
        if (entry.status.is<ModelStatus::Available>()) available.push_back(entry);
    if (available.empty()) return make_error(std::string(kParakeetTexts.nothing_available));

    // Relies on the empty check above for `front()`. With available models a (not int8) and b
    // (int8) it gives b; with no int8 model at all it gives a.
    auto first_int8 = [&] {
        for (const auto& entry : available)
            if (entry.int8) return entry.name;
        return available.front().name;
    };
    std::string chosen;
    // Without a configured model the predicate is false for every entry, so a match implies that
    // `configured` holds a value and can be dereferenced.
    auto match = std::find_if(available.begin(), available.end(),
                              [&](const SpeechModelEntry& e) { return configured && e.name == *configured; });
    if (match != available.end()) {
        LOG_INFO("Loading user's configured Parakeet model: {}", *configured);
        chosen = *configured;
    } else if (configured) {
        LOG_WARN("Configured Parakeet model '{}' not found, falling back to first available int8 model",
                 *configured);
        chosen = first_int8();
    } else {
        LOG_INFO("No configured model, loading first available int8 Parakeet model");
        chosen = first_int8();
    }
    return load_or_report(app, kParakeetTexts, chosen,
                          [&](const std::string& name) { return engine->load_model(name); });
}

Result<void> validate_transcription_model_ready(AppHandle& app) {
    // This default stands both when the configuration cannot be read and when there is none;
    // neither stops the recording.
    std::string provider = kLocalWhisperProvider;
    if (auto config = read_transcript_config(app); !config) {
        LOG_WARN("⚠️ Failed to get transcript config: {}, defaulting to localWhisper", config.error());
    } else if (!*config) {
        LOG_INFO("📝 No transcript config found, defaulting to localWhisper");
    } else {
        LOG_INFO("📝 Found transcript config - provider: {}, model: {}", (*config)->provider,
                 (*config)->model);
        // Copied out because `config` lives only as long as this if-else chain. The stored value
        // replaces the default even if it is empty, and an empty provider ends in the error at the
        // bottom.
        provider = (*config)->provider;
    }

    // Other providers skip the detector check and are refused at the end of the function.
    if (provider == kLocalWhisperProvider || provider == kParakeetProvider) {
        // Every local recording runs the voice detector on the inference runtime, whichever engine
        // transcribes: a runtime that cannot be loaded refuses the start here, before a folder is made.
        if (auto detector = speech_pipeline::voice_detector_ready(); !detector) {
            LOG_WARN("❌ The voice detector cannot run: {}", detector.error());
            return detector;
        }
    }
    if (provider == kLocalWhisperProvider) {
        LOG_INFO("🔍 Validating Whisper model...");
        // Must precede the validation below, which fails when no engine exists.
        if (auto init = init_speech_engine(kLocalWhisperProvider); !init) {
            LOG_WARN("❌ Failed to initialize Whisper engine: {}", init.error());
            return make_error(fmt::format("Failed to initialize speech recognition: {}", init.error()));
        }
        auto ready = whisper_validate_model_ready_with_config(app);
        if (!ready) {
            LOG_WARN("❌ Whisper model validation failed: {}", ready.error());
            return std::move(ready).take_error();
        }
        LOG_INFO("✅ Whisper model validation successful: {} is ready", *ready);
        return {};
    }
    if (provider == kParakeetProvider) {
        LOG_INFO("🔍 Validating Parakeet model...");
        if (auto init = init_speech_engine(kParakeetProvider); !init) {
            LOG_WARN("❌ Failed to initialize Parakeet engine: {}", init.error());
            return make_error(
                fmt::format("Failed to initialize Parakeet speech recognition: {}", init.error()));
        }
        auto ready = parakeet_validate_model_ready_with_config(app);
        if (!ready) {
            LOG_WARN("❌ Parakeet model validation failed: {}", ready.error());
            return std::move(ready).take_error();
        }
        LOG_INFO("✅ Parakeet model validation successful: {} is ready", *ready);
        return {};
    }
    // Reached only by a provider that is neither of the two local ones, as both branches above
    // return on every path.
    LOG_WARN("❌ Unsupported transcription provider for local recording: {}", provider);
    return make_error(fmt::format(
        "Provider '{}' is not supported for local transcription. Please select 'localWhisper' or 'parakeet'.",
        provider));
}

}  // namespace tavelo::transcription
