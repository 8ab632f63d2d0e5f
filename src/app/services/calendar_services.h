#pragma once

// What the shell needs of the calendar room: the sync owner the start-up drives and the calendar's
// managed state. The reminders are the notification room's (notifications/meeting_reminder_scheduler.h).

#include "util/result.h"

#include <memory>
#include <shared_mutex>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::calendar {
struct CalendarState;
}

namespace tavelo::app {

// A token for the start-up's sync call; the sign-in client itself lives in calendar::CalendarState.
class OAuthManager {
public:
    virtual ~OAuthManager() = default;
};
std::shared_ptr<OAuthManager> init_oauth_manager();

// Owner of the one calendar-sync task.
class SyncManager {
public:
    virtual ~SyncManager() = default;
    // Stops a running sync task and starts a new periodic one.
    virtual void start(core::AppHandle& app, std::shared_ptr<OAuthManager> oauth, int interval_minutes) = 0;
};
struct SyncManagerState {
    std::shared_mutex lock;
    std::unique_ptr<SyncManager> manager;
};
std::shared_ptr<SyncManagerState> init_sync_manager();

// The calendar's state, whose on-connected hook starts the meeting reminders.
std::shared_ptr<calendar::CalendarState> init_calendar_state();

// CalendarEventRepository::is_connected on the open database.
util::Result<bool> is_calendar_connected(core::AppHandle& app);

}  // namespace tavelo::app
