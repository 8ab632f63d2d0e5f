/*
 * Exposes the process-wide Parakeet engine as named commands that take CommandArgs and answer with
 * JSON or an error. Commands that need the engine fetch it from its slot on each call and give one
 * fixed error while the slot is empty. Loading and downloading also emit events on the app handle,
 * so listeners learn of progress and failures as well as the caller. Listing and readiness checks
 * go through discover, which also refreshes the statuses that a later load reads.
 */
#include "parakeet_engine/parakeet_commands.h"

#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "net/download_failure.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/model_download.h"
#include "parakeet_engine/parakeet_engine.h"
#include "platform/deployment_settings.h"
#include "platform/directories.h"
#include "platform/opener.h"
#include "util/text.h"

#include <fmt/format.h>

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::parakeet_engine {

using platform::deployment_settings;
using whisper_engine::ModelStatus;

namespace {
constexpr std::string_view kLogTarget = "app_lib::parakeet_engine::commands";
constexpr const char* kNotInitialized = "Parakeet engine not initialized";

using parakeet_engine::ModelInfo;
using parakeet_engine::ParakeetEngine;
using parakeet_engine::QuantizationType;
namespace slots = parakeet_engine::commands;

// The returned shared pointer keeps the engine alive until the command ends, even if the slot is
// given another engine meanwhile.
Result<std::shared_ptr<ParakeetEngine>> engine_or_error() {
    auto engine = slots::current_engine();
    if (!engine) return make_error(kNotInitialized);
    return engine;
}

// A native path may hold bytes that are not valid UTF-8, while the result goes into log lines and
// JSON replies.
std::string path_text(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

// Emits "started" and then exactly one of "completed" or "failed" once the engine's load_model has
// returned. With no engine it returns before "started", so listeners get no event for that case.
Result<Json> load_model_command(CommandArgs& args) {
    auto name = args.required<std::string>("modelName");
    LOG_INFO("parakeet_load_model command: starting load of '{}'", name);
    auto engine = engine_or_error();
    if (!engine) return std::move(engine).take_error();
    args.app().emit("parakeet-model-loading-started", Json{{"modelName", name}});
    LOG_INFO("parakeet_load_model: calling engine.load_model('{}')...", name);
    auto loaded = (*engine)->load_model(name);
    LOG_INFO("parakeet_load_model: load result = {}", static_cast<bool>(loaded));
    if (!loaded) {
        // A model that failed to build already says these words, with its name.
        constexpr std::string_view kPrefix = "Failed to load Parakeet model";
        // Avoids saying the prefix twice. "Model x not found" becomes "Failed to load Parakeet
        // model: Model x not found", while "Failed to load Parakeet model x: ..." is passed on as
        // it is. The test depends on the wording that ParakeetEngine::load_model puts in front of
        // build errors, so the two must change together.
        std::string message = loaded.error().starts_with(kPrefix)
                                  ? loaded.error()
                                  : fmt::format("{}: {}", kPrefix, loaded.error());
        args.app().emit("parakeet-model-loading-failed", Json{{"error", message}, {"modelName", name}});
        // Keeps the kind of the engine's error, so that rewording the message does not lose how
        // the failure was classed.
        return make_error(loaded.error_kind(), message);
    }
    args.app().emit("parakeet-model-loading-completed", Json{{"modelName", name}});
    return Json(nullptr);
}

// Runs the download to its end and reports it twice: through events for listeners and through the
// returned result for the caller.
Result<Json> download_model_command(CommandArgs& args) {
    auto name = args.required<std::string>("modelName");
    LOG_INFO("parakeet_download_model command: starting download of '{}'", name);
    auto engine = engine_or_error();
    if (!engine) return std::move(engine).take_error();

    AppHandle& app = args.app();
    // The name is copied into the callback but the app handle is held by reference, so the handle
    // must outlive every call of it.
    parakeet_engine::DownloadPercent on_progress = [&app, name](std::uint8_t percent) {
        LOG_INFO("Parakeet download progress for {}: {}%", name, percent);
        app.emit("parakeet-model-download-progress", Json{{"modelName", name}, {"progress", percent}});
    };
    const auto& settings = deployment_settings();
    auto outcome = parakeet_engine::download_model(
        **engine, name, {settings.parakeet_model_host_url, settings.parakeet_model_sha256},
        std::move(on_progress));
    // A second request for the same model counts as success but stays silent: the request that is
    // still running emits the complete or error event, and a complete event here would come before
    // the files are in place.
    if (outcome && *outcome == parakeet_engine::DownloadOutcome::AlreadyRunning) {
        LOG_INFO("Download already in progress for Parakeet model: {}, not emitting complete event", name);
        return Json(nullptr);
    }
    if (outcome) {
        app.emit("parakeet-model-download-complete", Json{{"modelName", name}});
        return Json(nullptr);
    }
    Json failed{{"error", outcome.error()}, {"modelName", name}};
    // Adds the kind and code of the failure to the event's JSON. The error returned below carries
    // the message alone.
    net::add_download_failure(failed, outcome.error_kind(), outcome.error_code());
    LOG_ERROR("Parakeet download failed for {} ({}): {}", name,
              net::download_failure_kind(outcome.error_kind()), outcome.error());
    app.emit("parakeet-model-download-error", failed);
    return make_error("Failed to download Parakeet model: " + outcome.error());
}

// Wraps the engine's plain vector in a Result, so callers handle it like the other engine calls.
// It also has a side effect they rely on: discover_models rebuilds the catalogue in which
// load_model looks up names.
Result<std::vector<ModelInfo>> discover(ParakeetEngine& engine) { return engine.discover_models(); }

// Answers with the name of a model that is ready to use, loading one if necessary. A loaded model
// wins without a look at the disk; otherwise the models are discovered again and one with status
// Available is loaded.
Result<Json> validate_model_ready(ParakeetEngine& engine) {
    if (engine.is_model_loaded()) {
        // The two calls lock separately, and load_model stores the model before its name, so a
        // model can be present with no name yet. The empty name then falls through to the
        // discovery below.
        if (auto current = engine.get_current_model()) return Json(*current);
    }
    auto models = discover(engine);
    if (!models) return make_error("Failed to discover Parakeet models: " + models.error());
    // Holds pointers into *models, which therefore must not be changed or destroyed before the
    // choice has been used.
    std::vector<const ModelInfo*> available;
    for (const auto& info : *models)
        if (info.status.is<ModelStatus::Available>()) available.push_back(&info);
    if (available.empty()) {
        return make_error(
            "No Parakeet models are available. Please download a model to enable fast transcription.");
    }
    // The first Int8 model in discovery order wins, and the first available model of any kind is
    // the fallback. With the v3 and v2 Int8 models both on disk, v3 is chosen because the
    // catalogue lists it first.
    const ModelInfo* chosen = available.front();
    for (const auto* info : available) {
        if (info->quantization == QuantizationType::Int8) {
            chosen = info;
            break;
        }
    }
    // The engine's failure already begins "Failed to load Parakeet model {name}: ".
    if (auto loaded = engine.load_model(chosen->name); !loaded) return std::move(loaded).take_error();
    return Json(chosen->name);
}

// Depends on the models directory and not on the engine, so it can work while the engine slot is
// still empty.
Result<Json> open_models_folder() {
    auto base = slots::get_models_directory();
    if (!base) return make_error("Parakeet models directory not initialized");
    // Must stay the same subfolder that new_with_models_dir appends to a given base, or the opened
    // folder would not be the one the engine uses.
    const auto dir = *base / "parakeet";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (auto created = platform::create_private_dirs(dir); !created)
            return make_error("Failed to create directory: " + created.error());
    }
    // canonical resolves symbolic links and fails on a path that does not exist, so the folder has
    // to be created first.
    auto canonical = std::filesystem::canonical(dir, ec);
    if (ec) return make_error("Failed to open folder: " + ec.message());
    if (auto opened = platform::open_path(canonical); !opened)
        return make_error("Failed to open folder: " + opened.error());
    LOG_INFO("Opened Parakeet models folder: {}", path_text(dir));
    return Json(nullptr);
}

// Binds a command that works on the process-wide engine.
template <class Body>
void bind_on_engine(CommandRegistry& registry, const char* name, Body body) {
    // The engine is looked up when the command runs, not when it is bound, so commands can be
    // registered before an engine exists. The local shared pointer keeps the reference given to
    // body valid for the whole call; body must not store it.
    registry.bind(name, [body](CommandArgs& args) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        return body(args, **engine);
    });
}

}  // namespace

// The bound strings are the names callers use, so renaming one breaks them. Most bindings go
// through bind_on_engine; those bound directly look after a missing engine themselves or have no
// need of one.
void register_parakeet_engine_commands(CommandRegistry& registry) {
    registry.bind("parakeet_init", [](CommandArgs&) -> Result<Json> {
        auto initialized = slots::parakeet_init();
        if (!initialized) return std::move(initialized).take_error();
        return Json(nullptr);
    });
    registry.bind("parakeet_load_model", load_model_command);
    registry.bind("parakeet_download_model", download_model_command);

    bind_on_engine(registry, "parakeet_cancel_download",
                   [](CommandArgs& args, ParakeetEngine& engine) -> Result<Json> {
                       // cancel_download returns nothing, so the caller gets null whether or not a
                       // download of that name was running.
                       parakeet_engine::cancel_download(engine, args.required<std::string>("modelName"));
                       return Json(nullptr);
                   });
    bind_on_engine(registry, "parakeet_delete_corrupted_model",
                   [](CommandArgs& args, ParakeetEngine& engine) -> Result<Json> {
                       // Despite the command's name, delete_model accepts models with status
                       // Available as well as Corrupted ones.
                       auto deleted = engine.delete_model(args.required<std::string>("modelName"));
                       if (!deleted) return make_error("Failed to delete Parakeet model: " + deleted.error());
                       return Json(*deleted);
                   });
    bind_on_engine(registry, "parakeet_transcribe_audio",
                   [](CommandArgs& args, ParakeetEngine& engine) -> Result<Json> {
                       auto text = engine.transcribe_audio(args.required<std::vector<float>>("audioData"));
                       if (!text) return make_error("Parakeet transcription failed: " + text.error());
                       return Json(*text);
                   });
    bind_on_engine(
        registry, "parakeet_is_model_loaded",
        [](CommandArgs&, ParakeetEngine& engine) -> Result<Json> { return Json(engine.is_model_loaded()); });
    bind_on_engine(registry, "parakeet_get_current_model",
                   [](CommandArgs&, ParakeetEngine& engine) -> Result<Json> {
                       // No loaded model is an ordinary answer here, given as null and not as an
                       // error.
                       auto current = engine.get_current_model();
                       return current ? Json(*current) : Json(nullptr);
                   });
    bind_on_engine(registry, "parakeet_get_available_models",
                   [](CommandArgs&, ParakeetEngine& engine) -> Result<Json> {
                       auto models = discover(engine);
                       if (!models)
                           return make_error("Failed to discover Parakeet models: " + models.error());
                       Json list = Json::array();
                       for (const auto& info : *models) list.push_back(to_json(info));
                       return list;
                   });
    registry.bind("parakeet_has_available_models", [](CommandArgs&) -> Result<Json> {
        // Unlike the commands bound on the engine, a missing engine means "no models" and answers
        // false, so this can be asked before initialization.
        auto engine = slots::current_engine();
        if (!engine) return Json(false);
        auto models = discover(*engine);
        if (!models) return make_error("Failed to discover Parakeet models: " + models.error());
        for (const auto& info : *models)
            if (info.status.is<ModelStatus::Available>()) return Json(true);
        return Json(false);
    });
    bind_on_engine(registry, "parakeet_validate_model_ready",
                   [](CommandArgs&, ParakeetEngine& engine) { return validate_model_ready(engine); });
    bind_on_engine(registry, "parakeet_get_models_directory",
                   [](CommandArgs&, ParakeetEngine& engine) -> Result<Json> {
                       return Json(path_text(engine.models_dir()));
                   });
    registry.bind("open_parakeet_models_folder", [](CommandArgs&) { return open_models_folder(); });
}

}  // namespace tavelo::parakeet_engine
