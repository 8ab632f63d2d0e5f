#pragma once

// What the shell needs of the calendar subsystem: the sign-in client, the sync owner and the reminders.

#include "util/result.h"

#include <memory>
#include <shared_mutex>

namespace tavelo {

class AppHandle;
struct NotificationManagerSlot;

// The Google sign-in client, built from the deployment's client id and secret.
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
    virtual void start(AppHandle& app, std::shared_ptr<OAuthManager> oauth, int interval_minutes) = 0;
};
struct SyncManagerState {
    std::shared_mutex lock;
    std::unique_ptr<SyncManager> manager;
};
std::shared_ptr<SyncManagerState> init_sync_manager();

// Owner of the reminder task and the set of events already reminded.
class MeetingReminderScheduler {
public:
    virtual ~MeetingReminderScheduler() = default;
    // Stops a running reminder task and starts the 60 s reminder loop.
    virtual void start(AppHandle& app, std::shared_ptr<NotificationManagerSlot> notifications) = 0;
};
struct ReminderSchedulerState {
    std::shared_mutex lock;
    std::unique_ptr<MeetingReminderScheduler> scheduler;
};
std::shared_ptr<ReminderSchedulerState> init_reminder_scheduler();

// CalendarEventRepository::is_connected on the open database.
Result<bool> is_calendar_connected(AppHandle& app);

}  // namespace tavelo
