// Reminder passes over a real database at chosen times: what is shown, what the pages hear, and once only.
#include "core/app_handle.h"
#include "core/queue_main_loop.h"
#include "database/database_manager.h"
#include "database/repositories/calendar_event_repository.h"
#include "notifications/meeting_reminder_scheduler.h"
#include "notifications/notification_manager.h"
#include "notifications/platform/recording_platform.h"
#include "tests/database/db_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::core::QueueMainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;

namespace tavelo::notifications {
namespace {

// Runs reminder passes against a real test database at times counted from one fixed instant and
// compares two outputs: the events the pages hear and the notifications the recording platform
// keeps. Most tests seed calendar rows, run a pass at a chosen time and read both lists; the
// reminded set lives in the fixture, so a later pass knows what earlier ones announced. The last
// two tests run the scheduler task instead, poll its results against a deadline, and stop it
// before the fixture and its database are destroyed.
const database::DateTimeUtc kNow = *database::DateTimeUtc::parse("2026-03-02T09:00:00Z");

// Negative offsets work too: at(-86'400) is the day before kNow. The result is dereferenced
// unchecked, so the offset has to stay within what from_unix accepts.
database::DateTimeUtc at(std::int64_t seconds_from_now) {
    return *database::DateTimeUtc::from_unix(kNow.unix_seconds() + seconds_from_now);
}

// The title is built from the id, which is why the expected bodies read 'Title in90'. A meeting
// lasts 1800 s, and without a link the page payload carries a null meeting_link.
database::CalendarEvent event(const std::string& id, database::DateTimeUtc start,
                              std::optional<std::string> link = {}) {
    database::CalendarEvent e;
    e.id = id;
    e.calendar_id = "primary";
    e.title = "Title " + id;
    e.start_time = start;
    e.end_time = *database::DateTimeUtc::from_unix(start.unix_seconds() + 1800);
    e.meeting_link = std::move(link);
    e.synced_at = kNow;
    return e;
}

// Members are destroyed in reverse order, so page_events and its lock go before the app and the
// database. A test that starts the scheduler has to stop it while the fixture is still whole.
struct Reminders {
    database::testing::TestDatabase database;
    testing::TempDir config{"tavelo-reminders-"};
    QueueMainLoop loop;
    Runtime runtime{2, 1};
    AppHandle app{ShellMode::Headless, loop, runtime};
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<NotificationManagerSlot> slot = std::make_shared<NotificationManagerSlot>();
    RemindedEvents reminded;
    // Guards page_events, which the listener fills while a test that started the scheduler polls
    // heard() from its own thread.
    std::mutex events_lock;
    std::vector<Json> page_events;

    // A manager whose settings allow reminders at `lead_times`; none for an empty slot.
    explicit Reminders(std::optional<std::vector<std::uint64_t>> lead_times = std::vector<std::uint64_t>{1},
                       bool show_reminders = true) {
        app.managed().manage(std::make_shared<database::AppState>(database::AppState{*database.db}));
        app.managed().manage(slot);
        // The explicit template argument registers the platform under the interface type;
        // deduction would have registered it as RecordingPlatform.
        app.managed().manage<NotificationPlatform>(platform);
        app.events().add_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(events_lock);
            if (name == "meeting-reminder-triggered") page_events.push_back(payload);
        });
        // With nullopt the slot itself exists and is handed to the passes, but its manager stays
        // null.
        if (!lead_times) return;
        auto consent = ConsentManager::in_folder(config.path()).value();
        NotificationSettings settings;
        settings.consent_given = settings.system_permission_granted = true;
        settings.notification_preferences.meeting_reminder_minutes = *lead_times;
        settings.notification_preferences.show_meeting_reminders = show_reminders;
        // Saved before the manager is created, because the manager takes its copy of the settings
        // from the file at creation.
        EXPECT_TRUE(consent.save_settings(settings));
        slot->manager = NotificationManager::create(platform, consent).value();
        EXPECT_TRUE(slot->manager->initialize());
    }

    // An ASSERT in a helper leaves just the helper: after a failed seed the test is marked failed
    // but runs on. The same holds for pass().
    void seed(const std::vector<database::CalendarEvent>& events) {
        ASSERT_TRUE(database::CalendarEventRepository::upsert_events(*database.db, events));
    }
    // Runs one pass in the calling thread with the given time as "now". The same reminded set goes
    // into each call, so a second pass can show that nothing fires twice.
    void pass(std::int64_t seconds_from_now) {
        auto done = check_and_trigger_reminders(app, reminded, slot.get(), at(seconds_from_now));
        ASSERT_TRUE(done) << done.error();
    }
    // (event id, minutes) of every page event so far.
    std::vector<std::pair<std::string, std::int64_t>> heard() {
        std::lock_guard lock(events_lock);
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& e : page_events) out.emplace_back(e["event_id"], e["minutes_until_start"]);
        return out;
    }
    std::vector<std::string> shown_bodies() {
        std::vector<std::string> out;
        for (const auto& n : platform->shown()) out.push_back(n.body);
        return out;
    }
};

using Heard = std::vector<std::pair<std::string, std::int64_t>>;
using Bodies = std::vector<std::string>;

TEST(MeetingReminders, OneMinuteLeadTime) {
    // Whole minutes are what count: 90 s gives 1, 30 s gives 0, and 120 s gives 2, which is beyond
    // the lead time of 1.
    Reminders r;
    r.seed({event("in90", at(90)), event("in30", at(30)), event("in120", at(120))});
    r.pass(0);
    // Ascending by start: the +30 s event is heard with 0 minutes and not shown; +120 s waits.
    EXPECT_EQ(r.heard(), (Heard{{"in30", 0}, {"in90", 1}}));
    EXPECT_EQ(r.shown_bodies(), (Bodies{"Meeting 'Title in90' starts in 1 minutes"}));
    // One minute on, in120 has 60 s left and becomes due. in90 has 30 s left but was announced for
    // this lead time already, so it stays silent.
    r.pass(60);
    EXPECT_EQ(r.heard(), (Heard{{"in30", 0}, {"in90", 1}, {"in120", 1}}));
    EXPECT_EQ(r.shown_bodies(), (Bodies{"Meeting 'Title in90' starts in 1 minutes",
                                        "Meeting 'Title in120' starts in 1 minutes"}));
    r.pass(120);
    EXPECT_EQ(r.heard().size(), 3u) << "each fires once";
}

TEST(MeetingReminders, EveryLeadTimeFiresOnce) {
    Reminders r(std::vector<std::uint64_t>{1, 5});
    r.seed({event("later", at(330))});
    // The event is 330 s away, so t=0 leaves 5 whole minutes and fires the lead time 5. The passes
    // at 60, 120 and 180 leave 4, 3 and 2 minutes and fire nothing; t=240 leaves 90 s and fires 1.
    // At t=300 there are 30 s left, but the lead time 1 is already used up.
    for (std::int64_t t = 0; t <= 360; t += 60) r.pass(t);
    EXPECT_EQ(r.heard(), (Heard{{"later", 5}, {"later", 1}}));
    EXPECT_EQ(r.shown_bodies(), (Bodies{"Meeting 'Title later' starts in 5 minutes",
                                        "Meeting 'Title later' starts in 1 minutes"}));
}

TEST(MeetingReminders, SwitchedOffOrNoManagerStillTellsThePages) {
    for (bool with_manager : {true, false}) {
        // Both arms are prvalues, so the fixture is built in place. It could not be moved: it
        // holds a mutex, and its listener has captured this.
        Reminders r = with_manager ? Reminders(std::vector<std::uint64_t>{1}, /*show_reminders=*/false)
                                   : Reminders(std::nullopt);
        r.seed({event("e", at(90), "https://meet.example/x"), event("bare", at(100))});
        r.pass(0);
        EXPECT_EQ(r.heard(), (Heard{{"e", 1}, {"bare", 1}}));
        EXPECT_TRUE(r.platform->shown().empty());
        // Taken only after heard() has returned, since heard() locks the same mutex and std::mutex
        // is not recursive.
        std::lock_guard lock(r.events_lock);
        // Comparing the dumped text checks the order of the fields and the time format as well:
        // kNow plus 90 s is 09:01:30.
        EXPECT_EQ(r.page_events[0].dump(),
                  R"({"event_id":"e","title":"Title e","start_time":"2026-03-02T09:01:30+00:00",)"
                  R"("meeting_link":"https://meet.example/x","minutes_until_start":1})");
        EXPECT_TRUE(r.page_events[1]["meeting_link"].is_null());
    }
}

TEST(MeetingReminders, TheRemindedSetIsClearedPast100Entries) {
    Reminders r(std::nullopt);
    std::vector<database::CalendarEvent> events;
    // Ids run from e000 to e100, which makes 101 events. Each adds one entry to the set, so the
    // last one takes it past 100.
    for (int i = 0; i < 101; ++i) events.push_back(event(fmt::format("e{:03}", i), at(90)));
    r.seed(events);
    r.pass(0);
    EXPECT_EQ(r.heard().size(), 101u);
    EXPECT_TRUE(r.reminded.keys.empty()) << "the 101st entry empties the set";
    // One second later 89 s are left, still 1 whole minute. With the set emptied the 101 events
    // are announced again, which makes 202.
    r.pass(1);
    EXPECT_EQ(r.heard().size(), 202u) << "still in range after the clearing: reminded again";
}

TEST(MeetingReminders, AStoreErrorEndsThePass) {
    Reminders r;
    r.database.exec("DROP TABLE calendar_events");
    // Called directly, as pass() would treat the expected error as a test failure. The missing
    // table has to end in an error, not in a pass that found no meetings.
    EXPECT_FALSE(check_and_trigger_reminders(r.app, r.reminded, r.slot.get(), kNow));
    EXPECT_TRUE(r.heard().empty());
}

TEST(MeetingReminders, TheStartHookStartsOneScheduler) {
    Reminders r;
    // The state has to be managed before the start hook runs, which finds it there. The second
    // start returns false because a task is already running.
    r.app.managed().manage(init_reminder_scheduler());
    auto now = database::DateTimeUtc::now();
    // This test uses the real clock. 90 s ahead counts as 1 minute for the next 30 s, longer than
    // the 20 s the loop below waits, so a slow start cannot turn the expected 1 into 0.
    r.seed({event("soon", *database::DateTimeUtc::from_unix(now.unix_seconds() + 90))});
    EXPECT_TRUE(start_meeting_reminders(r.app));
    EXPECT_FALSE(start_meeting_reminders(r.app));
    EXPECT_TRUE(r.app.managed().try_get<ReminderSchedulerState>()->scheduler->is_running());
    // The first pass runs at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.heard().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.heard(), (Heard{{"soon", 1}}));
    r.app.managed()
        .try_get<ReminderSchedulerState>()
        ->scheduler.reset();  // stops the task before the database goes
}

// A meeting the calendar stored after the task's last pass is reminded of when the calendar says so, not at
// the next tick: here the ticks are an hour apart, and the first pass is before the meeting is near.
TEST(MeetingReminders, ASyncThatStoredAMeetingBringsItsReminderBeforeTheNextTick) {
    Reminders r;
    r.seed({event("soon", at(90))});
    // Atomic because the clock function counts on the scheduler's thread while the test reads it
    // here. The lambda holds a reference, so the task must be stopped before this variable goes.
    std::atomic<int> passes = 0;
    auto state = std::make_shared<ReminderSchedulerState>();
    // The first reading of this clock is a day early, which puts the meeting 24 hours and 90 s
    // away; later readings give kNow, where 90 s are left. With hourly ticks, a reminder within
    // the deadline can come only from the wake.
    state->scheduler = std::make_unique<MeetingReminderScheduler>(
        [&passes] { return passes++ == 0 ? at(-86'400) : kNow; }, std::chrono::hours(1));
    r.app.managed().manage(state);
    check_meeting_reminders_now(r.app);  // no task yet: nothing to wake
    ASSERT_TRUE(start_meeting_reminders(r.app));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the first pass has read its early time, so that the wake below asks for a second
    // pass instead of coming before the first.
    while (passes == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(passes, 0);
    check_meeting_reminders_now(r.app);
    while (r.heard().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.heard(), (Heard{{"soon", 1}}));
    // One reading for the start and one for the wake: the call made before the task existed left
    // no extra pass behind.
    EXPECT_EQ(passes, 2);
    state->scheduler.reset();  // stops the task before the database goes
}

}  // namespace
}  // namespace tavelo::notifications
