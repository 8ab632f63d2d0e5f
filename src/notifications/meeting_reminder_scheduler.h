#pragma once

// Reminds the user shortly before each calendar meeting. A task looks at the stored calendar events once a
// minute, and at once when the calendar has stored new ones; for an event inside a configured lead time
// (`meeting_reminder_minutes`) it shows a reminder through the notification manager, and in the last two
// minutes before the start it tells the pages (`meeting-reminder-triggered`). Each event fires at most once
// per lead time and once for the last call, so the look-ahead covers the largest lead time plus one minute,
// never less than the two minutes.

#include "database/date_time_utc.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::notifications {

struct NotificationManagerSlot;

inline constexpr std::chrono::seconds kReminderCheckPeriod{60};
// The pages hear of an event once, from 119 s before its start to 59 s after it.
inline constexpr std::int64_t kLastCallEarliestSeconds = -59;
inline constexpr std::int64_t kLastCallLatestSeconds = 119;
inline constexpr std::int64_t kMinimumLookAheadSeconds = 120;
inline constexpr std::size_t kMaxRemindedEntries = 100;

// What already fired, shared by the scheduler's successive tasks. Keys are (event id, lead minutes) and
// (event id, kLastCall); the lock is held per event across showing, emitting and marking.
struct RemindedEvents {
    static constexpr std::int64_t kLastCall = -1;
    std::mutex lock;
    std::set<std::pair<std::string, std::int64_t>> keys;
};

using ReminderClock = std::function<database::DateTimeUtc()>;

// A pass asked for before the next tick.
struct ReminderWake {
    std::mutex lock;
    std::condition_variable_any cv;
    bool asked = false;
};

// One pass at `now`. A store error ends the pass with nothing marked.
util::Result<void> check_and_trigger_reminders(core::AppHandle& app, RemindedEvents& reminded,
                                               NotificationManagerSlot* slot, database::DateTimeUtc now);

class MeetingReminderScheduler {
public:
    explicit MeetingReminderScheduler(ReminderClock clock = database::DateTimeUtc::now,
                                      std::chrono::seconds period = kReminderCheckPeriod);
    ~MeetingReminderScheduler();
    MeetingReminderScheduler(const MeetingReminderScheduler&) = delete;
    MeetingReminderScheduler& operator=(const MeetingReminderScheduler&) = delete;

    // Stops a running check task and starts a new one; what already fired stays fired.
    void start(core::AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot);
    // Starts the check task unless one runs; true when it started one.
    bool start_unless_running(core::AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot);
    bool is_running() const;
    // A pass at once in the running task (also when asked during a pass); nothing when none runs.
    void check_now();

private:
    void spawn_locked(core::AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot);

    ReminderClock clock_;
    std::chrono::seconds period_;
    std::shared_ptr<ReminderWake> wake_;
    std::shared_ptr<RemindedEvents> reminded_ = std::make_shared<RemindedEvents>();
    mutable std::mutex task_lock_;
    std::unique_ptr<std::jthread> task_;
};

// The scheduler start-up registers as managed state.
struct ReminderSchedulerState {
    std::shared_mutex lock;
    std::unique_ptr<MeetingReminderScheduler> scheduler;
};
std::shared_ptr<ReminderSchedulerState> init_reminder_scheduler();

// The start hook: start-up calls it 2 s after it found the calendar connected, and the calendar calls it
// when it connects. Starts the reminders unless they already run; true when this call started them.
bool start_meeting_reminders(core::AppHandle& app);

// The calendar's hook after a sync stored its events: a meeting it brought that starts soon is reminded of
// now, not at the next tick.
void check_meeting_reminders_now(core::AppHandle& app);

}  // namespace tavelo::notifications
