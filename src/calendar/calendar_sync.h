#pragma once

// One calendar sync and the task that repeats it. Only `invalid_grant` from the token endpoint, or a
// 401 that persists after a fresh refresh, signs the user out; transport errors and 5xx are transient.

#include "calendar/api_records.h"
#include "calendar/calendar_client.h"
#include "calendar/oauth_manager.h"
#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tavelo::calendar {

inline constexpr std::string_view kEventsUpdatedEvent = "calendar-events-updated";
inline constexpr std::string_view kSyncStoppedEvent = "calendar-sync-stopped";

struct SyncContext {
    const database::DatabaseManager* db = nullptr;
    std::shared_ptr<OAuthManager> oauth;
    CalendarClientOptions api;
    // Sends an event with a null payload to the pages.
    std::function<void(std::string_view)> emit;
    // Runs after every completed sync, once its events are stored.
    std::function<void()> synced;
};

struct SyncFailure {
    std::string message;
    bool signed_out = false;  // the stored sign-in can no longer work
};

// Keeps timed events with a conference link or at least two attendees that have not ended.
std::vector<database::CalendarEvent> convert_api_events_to_db_models(
    const std::vector<CalendarEventResponse>& events, database::DateTimeUtc now);

// One complete sync; the number of rows stored, or the failure.
std::variant<std::size_t, SyncFailure> perform_sync(const SyncContext& context);

// Clears the tokens (the events stay) and tells the pages the sync stopped.
void disconnect_calendar(const SyncContext& context);

// Owner of the one sync task: a sync at once, then one per interval.
class SyncManager {
public:
    SyncManager() = default;
    ~SyncManager();
    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

    // Replaces a running task.
    void start(SyncContext context, std::chrono::milliseconds interval);
    void stop();

private:
    struct Task;
    void stop_locked();

    std::mutex mutex_;
    std::shared_ptr<Task> task_;
    std::thread thread_;
};

}  // namespace tavelo::calendar
