/*
 * Creates shared state objects at start-up and stores each in the app handle under its own type,
 * in the order written, so that later code can fetch it by that type.
 */
#include "app/managed_objects.h"

#include "app/services/audio_services.h"
#include "app/services/calendar_services.h"
#include "app/services/engine_services.h"
#include "calendar/calendar_commands.h"
#include "core/app_handle.h"
#include "core/logging/panic_hook.h"
#include "notifications/meeting_reminder_scheduler.h"
#include "notifications/notification_manager.h"

#include <fmt/format.h>

#include <typeinfo>

using tavelo::core::AppHandle;

namespace tavelo::app {
namespace {

template <class T>
void manage_once(AppHandle& app, std::shared_ptr<T> object) {
    // A false result means the type is taken already. The program panics then, because going on
    // would leave the new object unmanaged while lookups find the other one.
    if (!app.managed().manage<T>(std::move(object)))
        core::logging::panic_hook::panic(
            fmt::format("state for type '{}' is already being managed", typeid(T).name()));
}

}  // namespace

void register_managed_objects(AppHandle& app) {
    manage_once(app, std::make_shared<ParallelProcessorState>());
    manage_once(app, std::make_shared<notifications::NotificationManagerSlot>());
    manage_once(app, std::make_shared<SystemAudioDetectorSlot>());
    manage_once(app, init_mic_watcher_state());
    manage_once(app, init_oauth_manager());
    manage_once(app, init_sync_manager());
    manage_once(app, init_calendar_state());
    manage_once(app, notifications::init_reminder_scheduler());
}

}  // namespace tavelo::app
