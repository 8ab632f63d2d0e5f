/*
 * Chooses the speech engine for a transcription task and sees that it holds a usable model. The
 * stored provider picks the branch: Parakeet must already be loaded, and any other value takes the
 * Whisper branch. That branch keeps a loaded model unless the configuration names a different one
 * that is available; otherwise it initialises the engine, works out a model name and loads it. The
 * configuration is read anew at each of these steps, and each has its own answer to a failed read.
 * The engine is shared, so loading or unloading here affects its other holders.
 */
#include "transcription/transcription_engine.h"

#include "core/logging/log.h"
#include "transcription/transcript_config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {

using whisper_engine::ModelStatus;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::transcription::engine";

// Reports no failure to the caller: an unreadable configuration costs a warning and selects local
// Whisper, so transcription can still start.
std::string provider_from_config(AppHandle& app) {
    auto config = read_transcript_config(app);
    if (!config) {
        LOG_WARN("⚠️ Failed to get transcript config: {}, defaulting to localWhisper", config.error());
        return kLocalWhisperProvider;
    }
    if (!*config) {
        LOG_INFO("📝 No transcript config found, defaulting to localWhisper");
        return kLocalWhisperProvider;
    }
    LOG_INFO("📝 Transcript config - provider: {}, model: {}", (*config)->provider, (*config)->model);
    return (*config)->provider;
}

// Neither creates the engine nor loads a model, unlike the Whisper branch; the readiness check
// must have done both before this runs. The loaded model is logged but not compared with the
// configured one.
Result<TranscriptionEngine> parakeet_engine() {
    LOG_INFO("🦜 Initializing Parakeet transcription engine");
    auto engine = current_speech_engine(kParakeetProvider);
    if (!engine)
        return make_error("Parakeet engine not initialized. This should not happen after validation.");
    if (!engine->is_model_loaded()) {
        return make_error(
            "Parakeet engine initialized but no model loaded. This should not happen after validation.");
    }
    LOG_INFO("✅ Parakeet model '{}' already loaded", engine->current_model().value_or("unknown"));
    return TranscriptionEngine{std::move(engine)};
}

// The Whisper model the configuration names, when its provider is "localWhisper" and the name is set.
std::optional<std::string> configured_whisper_model(AppHandle& app) {
    auto config = read_transcript_config(app);
    if (!config) {
        LOG_WARN("⚠️ Failed to get transcript config: {}", config.error());
        return std::nullopt;
    }
    if (!*config) {
        LOG_INFO("📝 No transcript config found in database");
        return std::nullopt;
    }
    LOG_INFO("📝 Saved transcript config - provider: {}, model: {}", (*config)->provider, (*config)->model);
    // Another provider's model name means nothing to Whisper, so it counts as no preference and a
    // loaded model is kept.
    if ((*config)->provider != kLocalWhisperProvider || (*config)->model.empty()) return std::nullopt;
    return (*config)->model;
}

// Runs a discovery, which refreshes the statuses, so the answer does not rest on an old listing. A
// failed discovery and an unlisted name both count as not available, which makes keep_loaded_model
// hold on to what it has.
bool is_available(LocalSpeechEngine& engine, const std::string& name) {
    auto models = engine.discover_models();
    if (!models) return false;
    for (const auto& info : *models)
        if (info.name == name) return info.status.is<ModelStatus::Available>();
    return false;
}

// Step 2: keep the loaded model when the configuration allows it. True when it is kept.
bool keep_loaded_model(AppHandle& app, LocalSpeechEngine& engine) {
    // An engine that gives no name for its loaded model is compared as "unknown", so a configured
    // model that is available normally replaces it.
    std::string current = engine.current_model().value_or("unknown");
    auto configured = configured_whisper_model(app);
    if (!configured) {
        LOG_INFO("✅ No specific model configured, using currently loaded model: '{}'", current);
        return true;
    }
    if (*configured == current) {
        LOG_INFO("✅ Loaded model '{}' matches saved config, reusing", current);
        return true;
    }
    // The readiness check loads another model when the configured one cannot be used; unloading it
    // here would leave the recording without any transcription.
    if (!is_available(engine, *configured)) {
        LOG_WARN("⚠️ Configured model '{}' is not available, keeping loaded model '{}'", *configured, current);
        return true;
    }
    LOG_INFO("🔄 Loaded model '{}' doesn't match saved config '{}', reloading correct model...", current,
             *configured);
    // Unloading comes only after the replacement was seen to be available. From here the engine
    // has no model until load_selected succeeds, and false sends the caller on to that step.
    engine.unload_model();
    LOG_INFO("📉 Unloaded incorrect model '{}'", current);
    return false;
}

// Gives the name to load without checking that such a model exists; load_selected does that. A
// failed read falls back to "small", but a configuration for another provider is an error, because
// its model name cannot be used with Whisper.
Result<std::string> model_to_load(AppHandle& app) {
    auto config = read_transcript_config(app);
    if (!config) {
        LOG_WARN("Failed to get transcript config from API: {}, falling back to 'small'", config.error());
        return std::string("small");
    }
    if (!*config) {
        LOG_INFO("No transcript config found in API, falling back to 'small'");
        return std::string("small");
    }
    const auto& c = **config;
    LOG_INFO("Got transcript config from API - provider: {}, model: {}", c.provider, c.model);
    if (c.provider != kLocalWhisperProvider) {
        return make_error(
            fmt::format("Cannot initialize Whisper engine: Config uses '{}' provider. This is a bug in the "
                        "transcription task initialization.",
                        c.provider));
    }
    LOG_INFO("Using model from API config: {}", c.model);
    return c.model;
}

// A selected model that is in the catalogue is judged by its own status, and any problem with it
// is returned as an error. Another model is tried only when the name is not listed at all. With
// "base" missing and "tiny" available, selecting "base" fails with the download hint, while
// selecting an unlisted name loads "tiny".
Result<void> load_selected(LocalSpeechEngine& engine, const std::string& selected) {
    auto discovered = engine.discover_models();
    if (!discovered) return std::move(discovered).take_error();
    const auto& models = *discovered;
    LOG_INFO("Discovered {} models", models.size());
    for (const auto& info : models)
        LOG_INFO("Model: {} - Status: {} - Path: {}", info.name, debug_string(info.status),
                 info.path.string());

    for (const auto& info : models) {
        if (info.name != selected) continue;
        const auto& status = info.status;
        if (status.is<ModelStatus::Available>()) {
            LOG_INFO("Loading model: {}", selected);
            if (auto loaded = engine.load_model(selected); !loaded) {
                return make_error(fmt::format("Failed to load model '{}': {}", selected, loaded.error()));
            }
            LOG_INFO("✅ Model '{}' loaded successfully", selected);
            return {};
        }
        if (status.is<ModelStatus::Missing>()) {
            return make_error(fmt::format(
                "Model '{}' is not downloaded. Please download it first from the settings.", selected));
        }
        if (const auto* d = status.get<ModelStatus::Downloading>()) {
            return make_error(
                fmt::format("Model '{}' is currently downloading ({}%). Please wait for it to complete.",
                            selected, d->progress));
        }
        if (status.is<ModelStatus::Corrupted>()) {
            return make_error(fmt::format(
                "Model '{}' is corrupted. Please delete it and download again from the settings.", selected));
        }
        // Error is what remains once the four statuses above are ruled out, so a new status needs
        // its own branch before this point.
        const auto* e = status.get<ModelStatus::Error>();
        return make_error(
            fmt::format("Model '{}' has an error: {}. Please check the model or try downloading it again.",
                        selected, e->message));
    }

    std::vector<std::string> names;
    names.reserve(models.size());
    for (const auto& info : models) names.push_back(fmt::format("\"{}\"", info.name));
    LOG_INFO("Model '{}' not found in discovered models. Available models: [{}]", selected,
             fmt::join(names, ", "));
    // The first available model in catalogue order is taken. If it fails to load, the search ends
    // with that error instead of moving on to the next one.
    for (const auto& info : models) {
        if (!info.status.is<ModelStatus::Available>()) continue;
        LOG_WARN("Model '{}' not found, falling back to available model: '{}'", selected, info.name);
        if (auto loaded = engine.load_model(info.name); !loaded) {
            return make_error(
                fmt::format("Failed to load fallback model '{}': {}", info.name, loaded.error()));
        }
        LOG_INFO("✅ Fallback model '{}' loaded successfully", info.name);
        return {};
    }
    return make_error(
        fmt::format("Model '{}' is not supported and no other models are available. Please download a model "
                    "from the settings.",
                    selected));
}

Result<TranscriptionEngine> whisper_engine_for(AppHandle& app) {
    LOG_INFO("🎤 Initializing Whisper transcription engine");
    if (auto engine = current_speech_engine(kLocalWhisperProvider)) {
        if (engine->is_model_loaded()) {
            if (keep_loaded_model(app, *engine)) return TranscriptionEngine{engine};
        } else {
            LOG_INFO("🔄 Whisper engine exists but no model loaded, will load model from config");
        }
    }

    LOG_INFO("Initializing Whisper engine");
    // Also reached when the engine exists but holds no model. The source creates an engine only
    // for an empty slot, so the existing one stays in use.
    if (auto init = init_speech_engine(kLocalWhisperProvider); !init) {
        return make_error(fmt::format("Failed to initialize Whisper engine: {}", init.error()));
    }
    // Initialising returns no engine, only success or failure, so the slot is read again; the
    // pointer from the first lookup went out of scope with its block.
    auto engine = current_speech_engine(kLocalWhisperProvider);
    if (!engine) return make_error("Failed to get initialized engine");

    auto selected = model_to_load(app);
    if (!selected) return std::move(selected).take_error();
    LOG_INFO("Selected model to load: {}", *selected);
    if (auto loaded = load_selected(*engine, *selected); !loaded) return std::move(loaded).take_error();
    // The handle is returned only after a successful load, so a caller does not receive an engine
    // whose load just failed.
    return TranscriptionEngine{std::move(engine)};
}

}  // namespace

Result<TranscriptionEngine> get_or_init_transcription_engine(AppHandle& app) {
    std::string provider = provider_from_config(app);
    if (provider == kParakeetProvider) return parakeet_engine();
    // An unrecognised provider ends up here too: it reuses a loaded Whisper model if there is one,
    // and otherwise fails in model_to_load.
    return whisper_engine_for(app);
}

}  // namespace tavelo::transcription
