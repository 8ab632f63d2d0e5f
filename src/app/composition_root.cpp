#include "app/composition_root.h"

#include "app/managed_objects.h"
#include "app/outbound/analytics.h"
#include "app/tray/tray.h"
#include "app/utility_commands.h"
#include "core/app_handle.h"
#include "notifications/platform/notification_platform.h"
#include "recording/recording_hooks.h"
#include "recording/recording_service.h"
#include "recording/recording_service_adapter.h"
#include "transcription/transcription_state.h"

#include <memory>

namespace tavelo {

void install_hooks_and_services(AppHandle& app) {
    register_managed_objects(app);
    // Notifications go to the desktop's notification server (dunst in the test peers).
    app.managed().manage<notifications::NotificationPlatform>(notifications::make_libnotify_platform());

    auto hooks = audio::transcribing_recording_hooks();
    hooks.recording_changed = [](AppHandle& a) { tray::update_tray_menu(a); };
    hooks.meeting_ended = [](const recording::MeetingEndedFigures& figures) {
        return analytics::track_meeting_ended(figures);
    };
    audio::set_recording_hooks(std::move(hooks));
    install_recording_service(std::make_shared<audio::RecordingServiceAdapter>());

    // get_transcription_status reports the live transcription queue.
    set_transcription_status_source([] {
        auto live = transcription::current_transcription_status();
        return TranscriptionStatus{live.chunks_in_queue, live.is_processing, live.last_activity_ms};
    });
}

}  // namespace tavelo
