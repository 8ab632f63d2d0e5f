/*
 * Runs the application's start-up with its services replaced by closures that write a line to a
 * shared log, then checks order, delays and conditions from those lines. The managed objects have
 * to be registered before setup_app, and the sync manager among them is swapped for a fake that
 * logs as well. Part of the start-up runs in tasks beside the main thread, so tests wait for the
 * expected lines before they read the log. The consent test uses a real notification manager over
 * a temporary folder, and the last test covers the registration itself.
 */
#include "app/setup_app.h"
#include "app/managed_objects.h"
#include "app/services/audio_services.h"
#include "app/services/calendar_services.h"
#include "app/services/engine_services.h"
#include "notifications/meeting_reminder_scheduler.h"
#include "notifications/notification_manager.h"
#include "notifications/platform/recording_platform.h"
#include "platform/directories.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using tavelo::core::AppHandle;
using tavelo::core::ShellMode;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::testing {

using app::MicWatcherState;
using app::OAuthManager;
using app::ParallelProcessorState;
using app::register_managed_objects;
using app::setup_app;
using app::StartupServices;
using app::SyncManager;
using app::SyncManagerState;
using app::SystemAudioDetectorSlot;

namespace {
namespace fs = std::filesystem;

// Records every call of the start-up, in order, from any thread.
class CallLog {
public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Gives a copy, so the caller can walk it while tasks go on adding.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Takes no lock itself: calls() locks the mutex, and one thread must not lock a std::mutex
    // twice.
    bool has(const std::string& call) {
        auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

using notifications::NotificationManagerSlot;

// A real manager over a settings file that holds `stored` (no file for nullopt), showing nothing.
Result<std::shared_ptr<notifications::NotificationManager>> manager_with(std::optional<bool> stored) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<TempDir>> folders;  // live as long as the managers
    // Held to the end of the function: another call's emplace_back could move the vector's
    // elements and leave `dir` dangling. The TempDir itself stays in place behind its unique_ptr.
    std::lock_guard guard(lock);
    auto& dir = folders.emplace_back(std::make_unique<TempDir>("tavelo-setup-notifications-"));
    auto consent = notifications::ConsentManager::in_folder(dir->path()).value();
    // Nothing is written for nullopt, which keeps "no answer yet" apart from a stored refusal.
    if (stored) {
        EXPECT_TRUE(consent.set_consent(*stored));
    }
    auto manager = notifications::NotificationManager::create(
        std::make_shared<notifications::RecordingPlatform>(), consent);
    if (manager) {
        EXPECT_TRUE((*manager)->initialize());
    }
    return manager;
}

// Logs the interval it was given, so a start with 1 minute reads "sync.start(1)". It keeps a
// reference, so the log must outlive it.
class FakeSync final : public SyncManager {
public:
    explicit FakeSync(CallLog& log) : log_(log) {}
    void start(AppHandle&, std::shared_ptr<OAuthManager>, int minutes) override {
        log_.add("sync.start(" + std::to_string(minutes) + ")");
    }
    CallLog& log_;
};

// What the faked services answer: whether the calendar is connected, and the consent already on
// disk, where nullopt means none.
struct StartupCase {
    bool calendar_connected = false;
    std::optional<bool> stored_consent;
};

// The members are public because the consent test, which is not built on this fixture, calls the
// static fakes() from outside.
class SetupAppTest : public ::testing::Test {
public:
    void SetUp() override {
        register_managed_objects(fixture.app);
        // Registration makes the state that holds the manager, so the fake can go in only after
        // it, and must be there before setup_app runs.
        fixture.app.managed().try_get<SyncManagerState>()->manager = std::make_unique<FakeSync>(log);
    }

    // Delays are recorded instead of waited for: the task runs at once.
    StartupServices fakes(const StartupCase& c) { return fakes(c, log); }
    // The closures hold the log by reference, so it must outlive the tasks. The case is copied
    // into them, because callers pass a temporary that may be gone when a task asks.
    static StartupServices fakes(const StartupCase& c, CallLog& log) {
        StartupServices s;
        s.load_dotenv = [&log] { log.add("dotenv"); };
        s.init_langfuse_tracer = [&log] { log.add("langfuse"); };
        // Fails on purpose, as whisper_init does below: the order test still expects the steps
        // after it, so neither failure may end the start-up.
        s.create_tray = [&log](AppHandle&) -> Result<void> {
            log.add("tray");
            return make_error("no tray");
        };
        s.initialize_notification_manager = [&log, c](AppHandle&) {
            log.add("notifications");
            return manager_with(c.stored_consent);
        };
        s.set_whisper_models_dir = [&log](const fs::path& dir) {
            log.add("whisper dir " + dir.filename().string());
        };
        s.whisper_init = [&log]() -> Result<void> {
            log.add("whisper_init");
            return make_error("no model");
        };
        s.set_parakeet_models_dir = [&log](const fs::path& dir) {
            log.add("parakeet dir " + dir.filename().string());
        };
        s.parakeet_init = [&log]() -> Result<void> {
            log.add("parakeet_init");
            return {};
        };
        s.initialize_database = [&log](AppHandle&) -> Result<void> {
            log.add("database");
            return {};
        };
        s.is_calendar_connected = [&log, c](AppHandle&) -> Result<bool> {
            log.add("is_connected");
            return c.calendar_connected;
        };
        s.start_mic_watcher = [&log](AppHandle&) -> Result<void> {
            log.add("mic_watcher");
            return {};
        };
        s.start_meeting_reminders = [&log](AppHandle&) { log.add("reminders.start"); };
        // The delay line is written before the task runs on the same thread, so "after 2000 ms"
        // comes ahead of whatever that task logs.
        s.run_after = [&log](std::chrono::milliseconds delay, std::function<void()> task) {
            log.add("after " + std::to_string(delay.count()) + " ms");
            task();
        };
        return s;
    }

    void run_setup(const StartupCase& c) {
        fixture.on_main([&] { setup_app(fixture.app, fakes(c)); });
    }

    // Declared before the fixture and so destroyed after it, since the closures and the fake sync
    // manager refer to it.
    CallLog log;
    AppFixture fixture{ShellMode::Headless};
};

TEST_F(SetupAppTest, StepsRunInOrderAndTheDatabaseBeforeTheCalendarTasks) {
    run_setup({.calendar_connected = true, .stored_consent = std::nullopt});
    // The tasks finish in no fixed order, so the wait names a line from each of them before the
    // log is read.
    ASSERT_TRUE(eventually([&] {
        return log.has("reminders.start") && log.has("mic_watcher") && log.has("sync.start(1)") &&
               log.has("whisper_init") && log.has("parakeet_init") && log.has("notifications");
    }));
    // One copy serves all checks below, so the positions compared come from the same list.
    auto calls = log.calls();
    // Main-thread steps, in this order (the tasks' calls interleave with them).
    std::vector<std::string> main_steps;
    // Picks the main-thread steps out of the mixed log; " dir " matches both the whisper and the
    // parakeet folder lines.
    for (const auto& call : calls)
        if (call == "dotenv" || call == "langfuse" || call == "tray" ||
            call.find(" dir ") != std::string::npos || call == "database")
            main_steps.push_back(call);
    EXPECT_EQ(main_steps, (std::vector<std::string>{"dotenv", "langfuse", "tray", "whisper dir models",
                                                    "parakeet dir models", "database"}));
    // A call that is absent gives calls.size(), which is past every real position; the wait above
    // has already seen the reminders and the watcher.
    auto index = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(index("database"), index("is_connected"));
    EXPECT_LT(index("after 2000 ms"), index("reminders.start"));
    EXPECT_LT(index("after 3000 ms"), index("mic_watcher"));
    EXPECT_TRUE(fs::is_directory(*platform::app_data_dir() / "models"));
}

TEST_F(SetupAppTest, CalendarNotConnectedStartsNeitherSyncNorReminders) {
    run_setup({.calendar_connected = false, .stored_consent = std::nullopt});
    ASSERT_TRUE(eventually([&] { return log.has("mic_watcher"); }));
    fixture.on_main([] {});
    // The connection is asked about twice, once for the sync and once for the reminders. Checking
    // for absent lines before both questions were put would prove nothing.
    EXPECT_TRUE(eventually([&] {
        auto calls = log.calls();
        return std::count(calls.begin(), calls.end(), "is_connected") == 2;
    }));
    EXPECT_FALSE(log.has("sync.start(1)"));
    EXPECT_FALSE(log.has("reminders.start"));
    // Not even the delay is started: the reminders' question is answered before their 2 s wait
    // begins.
    EXPECT_FALSE(log.has("after 2000 ms"));
}

// Goes through the three stored states with value_or(true) as the expected result: none gives
// true, false stays false and true stays true. A refusal must not be overwritten by the start-up.
TEST(SetupAppConsent, ConsentIsGrantedOnlyWhenNoneIsStored) {
    for (std::optional<bool> stored :
         {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
        CallLog log;
        AppFixture fixture{ShellMode::Headless};
        register_managed_objects(fixture.app);
        auto slot = fixture.app.managed().try_get<NotificationManagerSlot>();
        fixture.on_main([&] {
            setup_app(fixture.app,
                      SetupAppTest::fakes({.calendar_connected = false, .stored_consent = stored}, log));
        });
        // Waits for more than the manager, because the other tasks write to this turn's log, which
        // is destroyed when the turn ends.
        ASSERT_TRUE(eventually([&] {
            // The lock lasts for one try, so between tries the start-up can take it to store the
            // manager.
            std::shared_lock lock(slot->lock);
            return slot->manager != nullptr && log.has("mic_watcher") && log.has("parakeet_init") &&
                   log.has("whisper_init");
        }));
        std::shared_lock lock(slot->lock);
        auto stats = slot->manager->get_stats();
        EXPECT_EQ(stats.consent_given, stored.value_or(true)) << "granted only when none was stored";
        EXPECT_TRUE(stats.system_permission_granted);
    }
}

TEST(ManagedObjects, SevenObjectsAreRegisteredOnceEach) {
    AppFixture fixture{ShellMode::Headless};
    register_managed_objects(fixture.app);
    auto& m = fixture.app.managed();
    EXPECT_TRUE(m.try_get<ParallelProcessorState>());
    EXPECT_TRUE(m.try_get<NotificationManagerSlot>());
    // The slot is registered empty; the manager is made later, by the start-up.
    EXPECT_FALSE(m.try_get<NotificationManagerSlot>()->manager);
    EXPECT_TRUE(m.try_get<SystemAudioDetectorSlot>());
    EXPECT_TRUE(m.try_get<MicWatcherState>());
    EXPECT_TRUE(m.try_get<OAuthManager>());
    EXPECT_TRUE(m.try_get<SyncManagerState>());
    EXPECT_TRUE(m.try_get<notifications::ReminderSchedulerState>());
    // A second registration ends the process with status 101. EXPECT_EXIT runs it in a child
    // process, so the test program itself goes on.
    EXPECT_EXIT(register_managed_objects(fixture.app), ::testing::ExitedWithCode(101), "");
}

}  // namespace
}  // namespace tavelo::testing
