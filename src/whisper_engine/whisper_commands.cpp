/*
 * Binds named commands to handlers that manage and run speech models on the process-wide engine. A
 * handler reads its arguments, takes a shared pointer to the current engine, calls it, and turns
 * the outcome into Json or an error string. Handlers that go through engine_or_error fail with one
 * fixed message while no engine exists, whereas whisper_has_available_models answers false and
 * open_models_folder needs no engine at all. Deleting looks the model up in the catalogue map that
 * discover_models fills, so it acts on the last recorded status and not on a fresh look at the
 * file.
 */
#include "whisper_engine/whisper_commands.h"

#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "platform/directories.h"
#include "platform/opener.h"
#include "util/text.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/model_download.h"
#include "whisper_engine/model_download_command.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"

#include <chrono>
#include <thread>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::commands";
// Pause between asking a download to stop and looking for its temporary file.
constexpr auto kCancelGrace = std::chrono::milliseconds(200);
constexpr const char* kNotInitialized = "Whisper engine not initialized";

using whisper_engine::ModelInfo;
using whisper_engine::WhisperEngine;
namespace slots = whisper_engine::commands;

// The shared pointer keeps the engine alive for the whole command, even if the slot is given
// another engine meanwhile. Callers pass the failure on with take_error, since their own Result
// holds a different type.
Result<std::shared_ptr<WhisperEngine>> engine_or_error() {
    auto engine = slots::current_engine();
    if (!engine) return make_error(kNotInitialized);
    return engine;
}

// A POSIX file name is plain bytes and need not be UTF-8, so paths go through here before they
// reach a log line, an error text or Json.
std::string path_text(const std::filesystem::path& path) {
    return whisper_engine::to_valid_utf8(path.native());
}

// Once "model-loading-started" is sent, one "completed" or "failed" event follows. A missing
// engine returns before the first event, so a listener then hears nothing and only the caller gets
// the error.
Result<Json> load_model_command(CommandArgs& args) {
    auto name = args.required<std::string>("modelName");
    // Logs and events repeat the name; a page's huge one is cut first, so no echo costs per byte of it.
    const std::string shown = text::echoed(name);
    LOG_INFO("[whisper_load_model] Command called for model: {}", shown);
    auto engine = slots::current_engine();
    if (!engine) {
        LOG_ERROR("[whisper_load_model] Engine not initialized!");
        return make_error(kNotInitialized);
    }
    LOG_INFO("[whisper_load_model] Engine found, loading model: {}", shown);
    args.app().emit("model-loading-started", Json{{"modelName", shown}});

    // The engine gets the full name; only what is logged or sent back uses the shortened one.
    auto loaded = engine->load_model(name);
    if (!loaded) {
        std::string message = "Failed to load model: " + loaded.error();
        LOG_ERROR("[whisper_load_model] Failed to load model {}: {}", shown, message);
        // The event and the returned error carry the same text, so a listener and the caller see
        // the same reason.
        args.app().emit("model-loading-failed", Json{{"error", message}, {"modelName", shown}});
        return make_error(message);
    }
    LOG_INFO("[whisper_load_model] Model loaded successfully: {}", shown);
    args.app().emit("model-loading-completed", Json{{"modelName", shown}});
    return Json(nullptr);
}

// Only a running download of a catalogue model can be cancelled, and only its temporary file is removed:
// an installed model is never deleted by a cancel.
Result<Json> cancel_download_command(CommandArgs& args) {
    auto name = args.required<std::string>("modelName");
    auto engine = engine_or_error();
    if (!engine) return std::move(engine).take_error();
    LOG_INFO("Cancelling download for model: {}", name);

    // False means there was no running download to stop. That still counts as success, and it
    // returns before the wait and before any file is touched.
    if (!whisper_engine::request_download_cancel(**engine, name)) return Json(nullptr);
    // Holds this command for 200 ms, because the download may still be writing its temporary file
    // just after the request.
    std::this_thread::sleep_for(kCancelGrace);

    const auto temp = whisper_engine::download_temp_path((*engine)->models_dir(), name);
    // With an error_code these calls report failures instead of throwing. A failed clean-up is
    // only logged: the cancel was already accepted, so the command still returns null.
    std::error_code ec;
    if (std::filesystem::exists(temp, ec)) {
        if (std::filesystem::remove(temp, ec)) {
            LOG_INFO("Cleaned up cancelled download file: {}", path_text(temp));
        } else {
            LOG_WARN("Failed to clean up cancelled download file: {}", ec.message());
        }
    }
    return Json(nullptr);
}

// Looks the model up, checks its status, removes the file and only then marks it missing. Only
// Corrupted and Available pass; a model marked Downloading, for one, is refused and its file
// stays.
Result<std::string> delete_model(WhisperEngine& engine, const std::string& name) {
    LOG_INFO("Attempting to delete model: {}", name);
    // This is a copy, so it stays valid after the map's lock is released. The path to delete comes
    // from this entry and is never built from the caller's name.
    auto entry = engine.catalogue_entry(name);
    // An unmatched name can be of any length, so it is cut here. Past this check it equals a key
    // of the map, and the later messages print it whole.
    if (!entry) return make_error(fmt::format("Model '{}' not found", text::echoed(name)));
    LOG_INFO("Model '{}' has status: {}", name, debug_string(entry->status));

    const bool corrupted = entry->status.is<ModelStatus::Corrupted>();
    if (corrupted) {
        const auto& c = *entry->status.get<ModelStatus::Corrupted>();
        LOG_INFO("Deleting corrupted model '{}' (file size: {} bytes, expected min: {} bytes)", name,
                 c.file_size, c.expected_min_size);
    } else if (entry->status.is<ModelStatus::Available>()) {
        LOG_INFO("Deleting available model '{}' (for cleanup)", name);
    } else {
        return make_error(
            fmt::format("Can only delete corrupted or available models. Model '{}' has status: {}", name,
                        debug_string(entry->status)));
    }

    const auto& path = entry->path;
    std::error_code ec;
    // A file that is already gone is no error: the model is still marked missing and the caller
    // gets the success message.
    if (std::filesystem::exists(path, ec)) {
        if (!std::filesystem::remove(path, ec)) {
            // Returning here leaves the status as it was, so the map goes on describing a file
            // that could not be removed.
            return make_error(fmt::format("Failed to delete file '{}': {}", path_text(path), ec.message()));
        }
        if (corrupted) {
            LOG_INFO("Successfully deleted corrupted file: {}", path_text(path));
        } else {
            LOG_INFO("Successfully deleted available model file: {}", path_text(path));
        }
    } else {
        LOG_WARN("File '{}' does not exist, nothing to delete", path_text(path));
    }
    // Done by hand so that catalogue_entry reports the change without waiting for the next
    // discovery.
    engine.set_status(name, ModelStatus::missing());
    return corrupted ? fmt::format("Successfully deleted corrupted model '{}'", name)
                     : fmt::format("Successfully deleted model '{}'", name);
}

// Not just a check: with no model loaded it loads one, and returns the name of the model that is
// now in use.
Result<Json> validate_model_ready(WhisperEngine& engine) {
    if (engine.is_model_loaded()) {
        // Loaded state and name are read by separate calls, so the name can be gone by the second
        // one; control then falls through to discovery.
        if (auto current = engine.get_current_model()) return Json(*current);
    }
    auto models = engine.discover_models();
    // discover_models returns catalogue order, so that order decides the pick. With statuses
    // missing, corrupted, available, available, the third model is loaded.
    auto first = std::find_if(models.begin(), models.end(),
                              [](const ModelInfo& m) { return m.status.is<ModelStatus::Available>(); });
    if (first == models.end()) {
        return make_error(
            "No Whisper models are available. Please download a model to enable transcription.");
    }
    // Only this one model is tried. If it fails to load, the error is returned and later available
    // models are not attempted.
    auto loaded = engine.load_model(first->name);
    if (!loaded) return make_error(fmt::format("Failed to load model {}: {}", first->name, loaded.error()));
    return Json(first->name);
}

Result<Json> open_models_folder() {
    auto dir = slots::get_models_directory();
    if (!dir) return make_error("Models directory not initialized");
    std::error_code ec;
    // Creating an engine does not create its folder, so it may not exist yet when the user first
    // opens it.
    if (!std::filesystem::exists(*dir, ec)) {
        auto created = platform::create_private_dirs(*dir);
        if (!created) return make_error("Failed to create directory: " + created.error());
    }
    // Must follow the creation above, since canonical fails on a path that does not exist. It also
    // resolves links and relative parts, so the opener gets an absolute path.
    auto canonical = std::filesystem::canonical(*dir, ec);
    if (ec) return make_error("Failed to open folder: " + ec.message());
    auto opened = platform::open_path(canonical);
    if (!opened) return make_error("Failed to open folder: " + opened.error());
    LOG_INFO("Opened models folder: {}", path_text(*dir));
    return Json(nullptr);
}

}  // namespace

// The handlers capture nothing and fetch the engine on each call, so an engine set up after
// registration is picked up without binding again.
void register_whisper_engine_commands(CommandRegistry& registry) {
    registry.bind("whisper_init", [](CommandArgs&) -> Result<Json> {
        auto initialized = slots::whisper_init();
        if (!initialized) return std::move(initialized).take_error();
        return Json(nullptr);
    });

    registry.bind("whisper_load_model", load_model_command);
    registry.bind("whisper_download_model", whisper_engine::download_model_command);
    registry.bind("whisper_cancel_download", cancel_download_command);

    // Accepts available models as well as corrupted ones, as delete_model does. Its errors gain a
    // prefix here, for example "Failed to delete model: Model 'x' not found".
    registry.bind("whisper_delete_corrupted_model", [](CommandArgs& args) -> Result<Json> {
        auto name = args.required<std::string>("modelName");
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        auto deleted = delete_model(**engine, name);
        if (!deleted) return make_error("Failed to delete model: " + deleted.error());
        return Json(*deleted);
    });

    // The language is not an argument: it is read from the stored preference on each call, so a
    // change applies from the next transcription.
    registry.bind("whisper_transcribe_audio", [](CommandArgs& args) -> Result<Json> {
        auto samples = args.required<std::vector<float>>("audioData");
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        auto text = (*engine)->transcribe_audio(samples, slots::language_preference());
        if (!text) return make_error("Transcription failed: " + text.error());
        return Json(*text);
    });

    registry.bind("whisper_is_model_loaded", [](CommandArgs&) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        return Json((*engine)->is_model_loaded());
    });

    // Null means the engine exists but has no current model; a missing engine is an error instead.
    registry.bind("whisper_get_current_model", [](CommandArgs&) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        auto current = (*engine)->get_current_model();
        return current ? Json(*current) : Json(nullptr);
    });

    // Each call checks the files again and replaces the catalogue map, so it also refreshes what a
    // later delete will see.
    registry.bind("whisper_get_available_models", [](CommandArgs&) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        Json list = Json::array();
        for (const auto& info : (*engine)->discover_models()) list.push_back(to_json(info));
        return list;
    });

    // Answers false without an engine, so a page can ask before initialization and need not handle
    // an error.
    registry.bind("whisper_has_available_models", [](CommandArgs&) -> Result<Json> {
        auto engine = slots::current_engine();
        if (!engine) return Json(false);
        auto models = engine->discover_models();
        return Json(std::any_of(models.begin(), models.end(),
                                [](const ModelInfo& m) { return m.status.is<ModelStatus::Available>(); }));
    });

    registry.bind("whisper_validate_model_ready", [](CommandArgs&) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        return validate_model_ready(**engine);
    });

    registry.bind("whisper_get_models_directory", [](CommandArgs&) -> Result<Json> {
        auto engine = engine_or_error();
        if (!engine) return std::move(engine).take_error();
        return Json(path_text((*engine)->models_dir()));
    });

    registry.bind("open_models_folder", [](CommandArgs&) -> Result<Json> { return open_models_folder(); });
}

}  // namespace tavelo::whisper_engine
