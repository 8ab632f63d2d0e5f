/*
 * Runs a background thread that looks for calendar events about to start and sends reminders for
 * them, with a shared set of keys against repeats. The thread sleeps until the next tick, a
 * request or a stop. A pass then queries the database, compares each event with the lead times,
 * and notifies the app and, where due, the notification manager. The scheduler owns the thread,
 * and the free functions at the end reach it through the app's managed state.
 */
#include "notifications/meeting_reminder_scheduler.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/calendar_event_repository.h"
#include "notifications/notification_manager.h"
#include "util/own_thread.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {
namespace {
constexpr std::string_view kLogTarget = "app_lib::google_calendar::reminder_scheduler";

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Whole seconds from `now` to `start`, truncated toward zero.
std::int64_t seconds_until(const database::DateTimeUtc& start, const database::DateTimeUtc& now) {
    // The fractions are included before dividing: from 40.7 s to 100.2 s is 59.5 s and gives 59,
    // where the whole seconds alone would give 60.
    std::int64_t nanos = (start.unix_seconds() - now.unix_seconds()) * kNanosPerSecond +
                         (static_cast<std::int64_t>(start.nanos()) - static_cast<std::int64_t>(now.nanos()));
    return nanos / kNanosPerSecond;
}

// Minutes are rounded down later, so a meeting 15 min 59 s away still counts as 15; the extra
// minute brings it into the window. A largest lead time of 15 asks for (15 + 1) * 60 = 960 s,
// unless the minimum is higher. The cap keeps a huge setting from overflowing the sum.
std::int64_t look_ahead_seconds(const std::vector<std::uint64_t>& lead_times) {
    std::uint64_t largest = 0;
    for (auto m : lead_times) largest = std::max(largest, std::min(m, kMaxReminderMinutes));
    return std::max<std::int64_t>(kMinimumLookAheadSeconds, static_cast<std::int64_t>(largest + 1) * 60);
}

Json reminder_event(const database::CalendarEvent& event, std::int64_t minutes) {
    return Json{{"event_id", event.id},
                {"title", event.title},
                {"start_time", event.start_time.to_stored()},
                {"meeting_link", event.meeting_link ? Json(*event.meeting_link) : Json(nullptr)},
                {"minutes_until_start", minutes}};
}

void run_check_task(std::stop_token stop, AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot,
                    std::shared_ptr<RemindedEvents> reminded, ReminderClock clock,
                    std::shared_ptr<ReminderWake> wake, std::chrono::seconds period) {
    LOG_INFO("🔔 Meeting reminder scheduler started (checking every {}s)", period.count());
    // The first tick is at once; late ticks follow back to back until the schedule has caught up. A pass
    // asked for in between (the calendar stored new events) runs at once and leaves the ticks as they were.
    auto next_tick = std::chrono::steady_clock::now();
    while (true) {
        bool asked = false;
        {
            std::unique_lock lock(wake->lock);
            // A request made during a pass has left the flag set and is found here at once.
            // Clearing it under the lock merges several requests into one pass.
            asked = wake->cv.wait_until(lock, stop, next_tick, [&] { return wake->asked; });
            wake->asked = false;
        }
        if (stop.stop_requested()) return;
        // With ticks at 0, 60 and 120 s, a request at 75 s runs a pass then, and the next tick
        // stays at 120 s.
        if (!asked) next_tick += period;
        LOG_DEBUG("🔔 Checking for upcoming meetings...");
        // An exception that left the thread function would end the process; caught here, it costs
        // one pass and the loop goes on.
        try {
            if (auto checked = check_and_trigger_reminders(app, *reminded, slot.get(), clock()); !checked)
                LOG_ERROR("Failed to check upcoming meetings: {}", checked.error());
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to check upcoming meetings: {}", e.what());
        }
    }
}

}  // namespace

// Without a manager there are no lead times, so only last calls are due, and they go to the app
// without a system notification. A missing database state or a failed query ends the pass with an
// error; a failed notification is only logged.
Result<void> check_and_trigger_reminders(AppHandle& app, RemindedEvents& reminded,
                                         NotificationManagerSlot* slot, database::DateTimeUtc now) {
    auto state = app.managed().try_get<database::AppState>();
    if (!state) return make_error("AppState not initialized");

    // Held to the end of the pass: a new manager waits for it.
    std::shared_lock<std::shared_mutex> slot_lock;
    std::shared_ptr<NotificationManager> manager;
    if (slot) {
        slot_lock = std::shared_lock(slot->lock);
        manager = slot->manager;
    }
    std::vector<std::uint64_t> lead_times;
    if (manager) lead_times = manager->get_settings().notification_preferences.meeting_reminder_minutes;

    const std::int64_t look_ahead = look_ahead_seconds(lead_times);
    // The log names the reminder span, the look-ahead without its margin minute.
    const std::int64_t span_minutes = look_ahead / 60 - 1;
    auto window_end = database::DateTimeUtc::from_unix(now.unix_seconds() + look_ahead, now.nanos());
    if (!window_end) return std::move(window_end).take_error();
    auto events = database::CalendarEventRepository::get_events_starting_within(state->db, now, *window_end);
    if (!events) return std::move(events).take_error();
    if (events->empty()) {
        LOG_DEBUG("No upcoming meetings in the next {} minute(s)", span_minutes);
        return {};
    }
    LOG_DEBUG("Found {} event(s) starting in the next {} minute(s)", events->size(), span_minutes);

    for (const auto& event : *events) {
        const std::int64_t seconds = seconds_until(event.start_time, now);
        // 905 s gives 15 minutes and 899 s gives 14, so a lead time is due during the whole minute
        // that rounds down to it.
        const std::int64_t minutes = seconds / 60;
        const bool lead_due =
            minutes >= 0 && std::find(lead_times.begin(), lead_times.end(),
                                      static_cast<std::uint64_t>(minutes)) != lead_times.end();
        const bool last_call_due = seconds >= kLastCallEarliestSeconds && seconds <= kLastCallLatestSeconds;
        if (!lead_due && !last_call_due) continue;

        // Held to the end of this event, so that looking up and storing its keys is one step for
        // passes sharing the set.
        std::lock_guard lock(reminded.lock);
        // The minute is part of the key, so a meeting with lead times 15 and 5 can be announced
        // for each. The last call has a fixed marker in the same place.
        const std::pair<std::string, std::int64_t> lead_key{event.id, minutes};
        const std::pair<std::string, std::int64_t> last_call_key{event.id, RemindedEvents::kLastCall};
        const bool lead_new = lead_due && !reminded.keys.contains(lead_key);
        const bool last_call_new = last_call_due && !reminded.keys.contains(last_call_key);
        if (!lead_new && !last_call_new) {
            LOG_DEBUG("Already notified for event: {} (ID: {})", event.title, event.id);
            continue;
        }
        // Meeting titles go to the log at debug level only.
        LOG_DEBUG("🔔 Showing reminder for meeting '{}' starting in {} minute(s)", event.title, minutes);
        if (manager && lead_new)
            if (auto shown = manager->show_meeting_reminder(event.title, static_cast<std::uint64_t>(minutes));
                !shown)
                LOG_ERROR("Failed to show meeting reminder notification: {}", shown.error());
        app.emit("meeting-reminder-triggered", reminder_event(event, minutes));
        // Stored even when the notification failed, so the next pass does not repeat it. One emit
        // covers both kinds when both are due.
        if (lead_due) reminded.keys.insert(lead_key);
        if (last_call_due) reminded.keys.insert(last_call_key);
        LOG_INFO("✅ Reminder sent for event: {}", event.id);
        if (reminded.keys.size() > kMaxRemindedEntries) {
            reminded.keys.clear();
            LOG_DEBUG("Cleared notified events cache (was > {} entries)", kMaxRemindedEntries);
        }
    }
    return {};
}

MeetingReminderScheduler::MeetingReminderScheduler(ReminderClock clock, std::chrono::seconds period)
    : clock_(std::move(clock)), period_(period) {}

MeetingReminderScheduler::~MeetingReminderScheduler() {
    std::lock_guard lock(task_lock_);
    task_.reset();  // requests the stop and waits for a running pass
}

// The caller holds `task_lock_`. The thread gets copies and shared pointers instead of `this`, but
// `app` by reference, so the app must outlive the task.
void MeetingReminderScheduler::spawn_locked(AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot) {
    // A fresh task starts with a pass of its own: an earlier request is answered by it.
    wake_ = std::make_shared<ReminderWake>();
    task_ = std::make_unique<std::jthread>(
        util::start_jthread("reminders", [&app, slot = std::move(slot), reminded = reminded_, clock = clock_,
                                          wake = wake_, period = period_](std::stop_token stop) {
            run_check_task(std::move(stop), app, slot, reminded, clock, wake, period);
        }));
}

// Resetting the old task waits for its pass to finish, so the two threads never overlap, and
// `reminded_` carries over to the new one. The wait happens under `task_lock_`: a pass that called
// into this scheduler would wait for it in turn, and neither would go on.
void MeetingReminderScheduler::start(AppHandle& app, std::shared_ptr<NotificationManagerSlot> slot) {
    std::lock_guard lock(task_lock_);
    if (task_) {
        task_.reset();
        LOG_INFO("🔔 Meeting reminder scheduler stopped");
    }
    spawn_locked(app, std::move(slot));
}

bool MeetingReminderScheduler::start_unless_running(AppHandle& app,
                                                    std::shared_ptr<NotificationManagerSlot> slot) {
    std::lock_guard lock(task_lock_);
    if (task_) return false;
    spawn_locked(app, std::move(slot));
    return true;
}

// Setting the flag under the thread's own lock closes the gap between its test of the flag and its
// sleep, where a bare notification would be missed. Returns without waiting for the pass.
void MeetingReminderScheduler::check_now() {
    std::lock_guard lock(task_lock_);
    if (!task_) return;
    {
        std::lock_guard wake_lock(wake_->lock);
        wake_->asked = true;
    }
    wake_->cv.notify_all();
}

bool MeetingReminderScheduler::is_running() const {
    std::lock_guard lock(task_lock_);
    return task_ != nullptr;
}

std::shared_ptr<ReminderSchedulerState> init_reminder_scheduler() {
    auto state = std::make_shared<ReminderSchedulerState>();
    state->scheduler = std::make_unique<MeetingReminderScheduler>();
    return state;
}

// False means that nothing was started, also when a task already runs. The slot is looked up once,
// here, but each pass reads the manager in it anew, so a replaced manager is used without a
// restart.
bool start_meeting_reminders(AppHandle& app) {
    auto state = app.managed().try_get<ReminderSchedulerState>();
    if (!state) return false;
    auto slot = app.managed().try_get<NotificationManagerSlot>();
    std::shared_lock lock(state->lock);
    if (!state->scheduler) return false;
    if (!state->scheduler->start_unless_running(app, std::move(slot))) {
        LOG_DEBUG("Meeting reminder scheduler already running");
        return false;
    }
    return true;
}

void check_meeting_reminders_now(AppHandle& app) {
    auto state = app.managed().try_get<ReminderSchedulerState>();
    if (!state) return;
    std::shared_lock lock(state->lock);
    if (state->scheduler) state->scheduler->check_now();
}

}  // namespace tavelo::notifications
