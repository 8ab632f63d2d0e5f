/*
 * Binds the page commands that read and change the recording preferences, open recording folders
 * and choose the capture backend. The handlers keep no state of their own: stored choices go
 * through the preferences functions, the backend through the shared backend_config, and the right
 * to open a folder by path through the set of recovered folders. A handler puts its own context in
 * front of an error from below, and those with nothing to return answer null.
 */
#include "recording/recording_preferences_commands.h"

#include "audio/capture_backend.h"
#include "audio/permissions.h"
#include "audio/platform_slot.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "platform/opener.h"
#include "recording/recording_preferences.h"
#include "recording/recording_recovery.h"

#include <fmt/format.h>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_preferences";

struct BackendInfo {
    const char* id;
    const char* name;
    const char* description;
};

// The single source for both listing commands, so a backend added here shows up in both, in this
// order. The ids are what a page sends back when it chooses one, so they have to be spellings that
// backend_from_string accepts.
constexpr BackendInfo kBackendInfo[] = {
    {"screencapturekit", "ScreenCaptureKit",
     "Apple's ScreenCaptureKit framework - Higher level API with good compatibility"},
    {"coreaudio", "Core Audio", "Direct Core Audio API - Lower latency, more control over audio pipeline"},
};

// Returned to the page as the error text when the permission check fails, so it has to tell the
// user by itself what to do next.
constexpr std::string_view kCoreAudioRefusal =
    "Core Audio requires Audio Capture permission. The permission dialog will appear when you start "
    "recording. "
    "If already denied, enable it in System Settings → Privacy & Security → Audio Capture, then restart the "
    "app.";

}  // namespace

void register_recording_preferences_commands(CommandRegistry& registry) {
    registry.bind("get_recording_preferences", [](CommandArgs&) -> Result<Json> {
        auto preferences = load_recording_preferences();
        if (!preferences)
            return make_error(fmt::format("Failed to load recording preferences: {}", preferences.error()));
        return to_json(*preferences);
    });

    // The backend applies at once; save-audio and the preferred devices are kept for later reads. No folder
    // is created from what a page sends: the recordings folder is always the default one.
    registry.bind("set_recording_preferences", [](CommandArgs& args) -> Result<Json> {
        auto preferences = args.required<RecordingPreferences>("preferences");
        LOG_INFO("Saving recording preferences: save_folder={:?}, auto_save={}, format={}",
                 preferences.save_folder.string(), preferences.auto_save, preferences.file_format);
        // No backend, or a name backend_from_string does not know, leaves the current one in place
        // and the rest of the preferences is still stored. The explicit backend command differs
        // here: it refuses an unknown name.
        if (preferences.system_audio_backend) {
            if (auto backend = audio::backend_from_string(*preferences.system_audio_backend)) {
                LOG_INFO("Setting audio capture backend to: {}", audio::backend_name(*backend));
                audio::backend_config().set(*backend);
            }
        }
        // Comes after the backend switch, so an error from here means the choices were not kept,
        // while a backend sent along is already in force.
        if (auto stored = store_recording_choices(preferences); !stored)
            return make_error(fmt::format("Failed to save recording preferences: {}", stored.error()));
        return Json(nullptr);
    });

    registry.bind("get_default_recordings_folder_path", [](CommandArgs&) -> Result<Json> {
        return Json(meeting_files::get_default_recordings_folder().string());
    });

    registry.bind("open_recordings_folder", [](CommandArgs&) -> Result<Json> {
        auto preferences = load_recording_preferences();
        if (!preferences)
            return make_error(fmt::format("Failed to load preferences: {}", preferences.error()));
        // Creates the folder first, since before the first recording there may be nothing to open.
        if (auto created = ensure_recordings_directory(preferences->save_folder); !created)
            return make_error(fmt::format("Failed to create directory: {}", created.error()));
        // ForOutcome makes the call wait for the result, so a failed open reaches the page as an
        // error instead of a null answer.
        if (auto opened = platform::open_path(preferences->save_folder, platform::OpenWait::ForOutcome);
            !opened)
            return make_error(fmt::format("Failed to open folder: {}", opened.error()));
        LOG_INFO("Opened recordings folder: {}", preferences->save_folder.string());
        return Json(nullptr);
    });

    registry.bind("open_recovered_recording_folder", [](CommandArgs& args) -> Result<Json> {
        const std::filesystem::path folder = args.required<std::string>("folderPath");
        // The path comes from the page, so it is opened only if this launch's recovery registered
        // it. The match is by path and not by what it points to: "/a/b/" does not match a
        // registered "/a/b", and after a restart the set starts empty.
        if (!is_recovered_folder(folder)) return make_error("Not a recovered recording folder");
        if (auto opened = platform::open_path(folder, platform::OpenWait::ForOutcome); !opened)
            return make_error(fmt::format("Failed to open folder: {}", opened.error()));
        return Json(nullptr);
    });

    registry.bind("select_recording_folder", [](CommandArgs&) -> Result<Json> {
        LOG_WARN("Folder selection not yet implemented - using dialog plugin");
        return Json(nullptr);
    });

    registry.bind("set_audio_backend", [](CommandArgs& args) -> Result<Json> {
        auto text = args.required<std::string>("backend");
        auto backend = audio::backend_from_string(text);
        // Checked before anything else happens, so an unknown name changes no setting and opens no
        // permission request.
        if (!backend) return make_error(fmt::format("Invalid backend: {}", text));
        // Only Core Audio goes through the permission check; the other backend drops straight to
        // the switch below.
        if (*backend == audio::AudioCaptureBackend::CoreAudio) {
            LOG_INFO("🔐 Core Audio backend requires Audio Capture permission (macOS 14.4+)");
            LOG_INFO("📍 Permission dialog will appear automatically when recording starts");
            auto platform = audio::shared_audio_platform(args.app());
            // A pass here does not settle the matter, as the log line says: the permission is
            // checked again when a recording starts.
            if (audio::check_screen_recording_permission(*platform)) {
                LOG_INFO("✅ Core Audio backend selected - permission check will occur at recording start");
            } else {
                LOG_WARN("⚠️  Audio Capture permission may not be granted");
                // A failed request is only logged, and the page gets the same refusal either way.
                // The return comes before the switch, so a refused Core Audio leaves the previous
                // backend in force.
                if (auto requested = audio::request_screen_recording_permission(); !requested)
                    LOG_ERROR("Failed to open System Settings: {}", requested.error());
                return make_error(std::string(kCoreAudioRefusal));
            }
        }
        LOG_INFO("Setting audio backend to: {}", audio::backend_name(*backend));
        audio::backend_config().set(*backend);
        return Json(nullptr);
    });

    registry.bind("get_current_audio_backend", [](CommandArgs&) -> Result<Json> {
        // Reads the live configuration and not the stored file, which holds no backend; a change
        // by either setting command shows here at once.
        return Json(std::string(audio::backend_id(audio::backend_config().get())));
    });

    registry.bind("get_available_audio_backends", [](CommandArgs&) -> Result<Json> {
        Json list = Json::array();
        // Ids only, as plain strings; the info command below gives the names and descriptions for
        // the same entries.
        for (const auto& info : kBackendInfo) list.push_back(info.id);
        return list;
    });

    registry.bind("get_audio_backend_info", [](CommandArgs&) -> Result<Json> {
        Json list = Json::array();
        for (const auto& info : kBackendInfo) {
            Json json = Json::object();
            json["id"] = info.id;
            json["name"] = info.name;
            json["description"] = info.description;
            list.push_back(std::move(json));
        }
        return list;
    });
}

}  // namespace tavelo::recording
