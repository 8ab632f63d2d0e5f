// The shell's seam over the calendar room: the sync owner the start-up drives, and the calendar's state
// with the reminder scheduler's start as its on-connected hook and its look at new events as its on-synced
// one.
#include "app/services/calendar_services.h"

#include "calendar/calendar_commands.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/calendar_event_repository.h"
#include "notifications/meeting_reminder_scheduler.h"

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar";

class CalendarSyncManager final : public SyncManager {
public:
    void start(AppHandle& app, std::shared_ptr<OAuthManager>, int interval_minutes) override {
        auto state = app.managed().try_get<calendar::CalendarState>();
        if (!state) {
            LOG_ERROR("Calendar state is not managed; sync not started");
            return;
        }
        state->sync_interval = std::chrono::minutes(interval_minutes);
        calendar::start_calendar_sync_if_connected(app);
    }
};

}  // namespace

std::shared_ptr<OAuthManager> init_oauth_manager() { return std::make_shared<OAuthManager>(); }

std::shared_ptr<SyncManagerState> init_sync_manager() {
    auto state = std::make_shared<SyncManagerState>();
    state->manager = std::make_unique<CalendarSyncManager>();
    return state;
}

std::shared_ptr<calendar::CalendarState> init_calendar_state() {
    auto state = calendar::init_calendar_state();
    state->on_connected = [](AppHandle& app) { notifications::start_meeting_reminders(app); };
    state->on_synced = [](AppHandle& app) { notifications::check_meeting_reminders_now(app); };
    return state;
}

Result<bool> is_calendar_connected(AppHandle& app) {
    auto state = app.managed().try_get<database::AppState>();
    if (!state) return make_error("database not initialized");
    return database::CalendarEventRepository::is_connected(state->db);
}

}  // namespace tavelo::app
