/*
 * Joins otherwise separate parts of the program by handing each one callbacks or objects from
 * another. install_hooks_and_services first fills the app's managed objects, then prepares the
 * speech engines, and then gives the recording, the microphone watcher, the database and the
 * status query their hooks. The hook lambdas capture nothing from start-up: they look up settings,
 * recording state or the notification platform at the moment they are called.
 */
#include "app/composition_root.h"

#include "app/managed_objects.h"
#include "app/outbound/analytics.h"
#include "app/services/speech_engines.h"
#include "app/tray/tray.h"
#include "app/utility_commands.h"
#include "core/app_handle.h"
#include "database/transcript_saved_hook.h"
#include "notifications/consent_manager.h"
#include "notifications/platform/notification_platform.h"
#include "recording/recording_control.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "recording/recording_service.h"
#include "recording/recording_service_adapter.h"
#include "recording/recording_slots.h"
#include "recording/staged_stop.h"
#include "transcription/transcription_state.h"
#include "watch/mic_watcher_commands.h"

#include <fmt/format.h>

#include <memory>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {

namespace {
// Fields are matched by position, not by name: enabled, the activate delay, the deactivate delay,
// the ignored apps. Reordering the members of MicWatcherSettings could swap the two delays without
// a compile error, and the save hook below relies on the same order in the other direction.
watch::MicWatcherSettings from_preferences(const notifications::MicWatcherPreferences& p) {
    return {p.enabled, p.debounce_activate_ms, p.debounce_deactivate_ms, p.ignored_apps};
}

// The watcher's settings live in notifications.json; its automatic stop is the recording's staged stop.
void install_mic_watcher_hooks() {
    watch::MicWatcherHooks hooks;
    hooks.load_settings = []() -> Result<watch::MicWatcherSettings> {
        // A manager is created for each call, and either failing step is returned as an error with
        // its cause.
        auto manager = notifications::ConsentManager::create();
        if (!manager) return make_error(fmt::format("Failed to create consent manager: {}", manager.error()));
        auto settings = manager->load_settings();
        if (!settings) return make_error(fmt::format("Failed to load settings: {}", settings.error()));
        return from_preferences(settings->mic_watcher_preferences);
    };
    hooks.save_settings = [](const watch::MicWatcherSettings& s) -> Result<void> {
        auto manager = notifications::ConsentManager::create();
        if (!manager) return make_error(fmt::format("Failed to create consent manager: {}", manager.error()));
        // The loaded settings are not used; this step turns an unloadable file into an error
        // before modify_settings is asked to change anything.
        if (auto loaded = manager->load_settings(); !loaded)
            return make_error(fmt::format("Failed to load settings: {}", loaded.error()));
        // One load-modify-save under the file's lock; every other key keeps its stored value.
        auto saved = manager->modify_settings([&](notifications::NotificationSettings& stored) {
            stored.mic_watcher_preferences = {s.enabled, s.debounce_activate_ms, s.debounce_deactivate_ms,
                                              s.ignored_apps};
        });
        if (!saved) return make_error(fmt::format("Failed to save settings: {}", saved.error()));
        return {};
    };
    hooks.is_recording = [] { return recording::is_recording_flag().load(); };
    hooks.recording_meeting_name = [](AppHandle&) { return recording::get_recording_meeting_name(); };
    hooks.stop_recording = [](AppHandle& a) { return recording::stop_recording(a); };
    hooks.show_notification = [](AppHandle& a, const std::string& title,
                                 const std::string& body) -> Result<void> {
        // Looked up at the moment of showing, so the hook can be set whether or not a platform is
        // managed; without one the caller gets an error instead of a null dereference.
        auto platform = a.managed().try_get<notifications::NotificationPlatform>();
        if (!platform) return make_error("notifications are not available");
        return platform->show(title, body);
    };
    watch::set_mic_watcher_hooks(std::move(hooks));
}
}  // namespace

void install_hooks_and_services(AppHandle& app) {
    register_managed_objects(app);
    // Notifications go to the desktop's notification server (dunst in the test peers).
    app.managed().manage<notifications::NotificationPlatform>(notifications::make_libnotify_platform());

    install_speech_engines();
    // Starts from the transcription hooks and sets two members before the whole set is moved in; a
    // hook assigned after set_recording_hooks would go to a moved-from object and not reach the
    // recording.
    auto hooks = recording::transcribing_recording_hooks();
    hooks.recording_changed = [](AppHandle& a) { tray::update_tray_menu(a); };
    hooks.meeting_ended = [](const recording::MeetingEndedFigures& figures) {
        return analytics::track_meeting_ended(figures);
    };
    recording::set_recording_hooks(std::move(hooks));
    recording::install_recording_service(std::make_shared<recording::RecordingServiceAdapter>());

    install_mic_watcher_hooks();
    // A page's save of a recording's folder marks the folder, so the launch import never takes it again.
    database::set_transcript_saved_listener(recording::note_transcript_saved);

    // get_transcription_status reports the live transcription queue.
    set_transcription_status_source([] {
        // Read afresh on each status query, then copied field by field into the app's own type.
        auto live = transcription::current_transcription_status();
        return TranscriptionStatus{live.chunks_in_queue, live.is_processing, live.last_activity_ms};
    });
}

}  // namespace tavelo::app
