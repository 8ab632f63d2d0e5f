/*
 * Runs the application's one-time start-up as an ordered list of calls through a replaceable table
 * of functions. Settings, tray, model folders and the database are handled on the calling thread,
 * while notifications and engine initialisation go to the runtime. The database open is the
 * dividing line: calendar sync, reminders, microphone watcher and recording recovery are queued
 * only after it succeeds. A missing data folder or a failed database open ends in a panic; other
 * reported failures are logged or skipped. Tasks share the table by shared pointer but hold the
 * app by reference, so the app must outlive them.
 */
#include "app/setup_app.h"

#include "app/dotenv.h"
#include "app/services/audio_services.h"
#include "app/services/calendar_services.h"
#include "app/services/engine_services.h"
#include "app/services/llm_services.h"
#include "app/tray/tray.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "core/logging/panic_hook.h"
#include "database/database_setup.h"
#include "notifications/meeting_reminder_scheduler.h"
#include "notifications/notification_manager.h"
#include "platform/directories.h"
#include "recording/recording_recovery.h"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <shared_mutex>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "app_lib";

using Services = std::shared_ptr<const StartupServices>;

void init_notifications_on_startup(AppHandle& app, const Services& services) {
    auto slot = app.managed().try_get<notifications::NotificationManagerSlot>();
    auto manager = services->initialize_notification_manager(app);
    if (!manager) {
        LOG_ERROR("Failed to initialize notification manager: {}", manager.error());
        // The slot is left as it was, so its readers must cope with an empty one.
        return;
    }
    // A stored choice stands; consent is granted only when the user never chose.
    if (!(*manager)->stored_consent()) {
        if (auto set = (*manager)->set_consent(true); !set)
            LOG_ERROR("Failed to set initial consent: {}", set.error());
    }
    // A failed request is only logged; the manager is still stored below.
    if (auto permission = (*manager)->request_permission(); !permission)
        LOG_ERROR("Failed to request initial permission: {}", permission.error());
    // Without a registered slot there is nowhere to keep the manager, and it is released on
    // return.
    if (!slot) return;
    {
        // Exclusive, because the commands may be reading the slot already; the slow calls above
        // were made without the lock.
        std::unique_lock lock(slot->lock);
        slot->manager = std::move(manager).value();
    }
    LOG_INFO("Notification system initialized with default permissions");
}

// The folder `models` in the app data folder; nullopt (and a log line under the engine's target) when it
// cannot be created.
std::optional<fs::path> models_dir(const fs::path& app_data, std::string_view engine_target) {
    fs::path dir = app_data / "models";
    std::error_code ec;
    // With an error code exists does not throw; a failed check reads as false and leads to an
    // attempt to create the folder.
    if (!fs::exists(dir, ec)) {
        if (auto made = platform::create_private_dirs(dir); !made) {
            // Shadows the file's constant so that the macro below logs under the engine's name.
            std::string_view kLogTarget = engine_target;
            LOG_ERROR("Failed to create models directory: {}", made.error());
            return std::nullopt;
        }
    }
    return dir;
}

void start_calendar_sync_on_startup(AppHandle& app, const Services& services) {
    auto oauth = app.managed().try_get<OAuthManager>();
    auto sync = app.managed().try_get<SyncManagerState>();
    auto connected = services->is_calendar_connected(app);
    // A failed connection query ends the sync start silently, as does a missing token or manager
    // state.
    if (!connected || !oauth || !sync) return;
    if (!*connected) {
        LOG_DEBUG("Google Calendar not connected, skipping sync initialization");
        return;
    }
    LOG_INFO("🗓️ Google Calendar is connected, starting background sync...");
    {
        // Shared is enough, since the manager pointer is only read; it must already be filled, as
        // it is not tested here.
        std::shared_lock lock(sync->lock);
        sync->manager->start(app, oauth, kCalendarSyncIntervalMinutes);
    }
    LOG_INFO("✅ Google Calendar background sync started (interval: {} minutes)",
             kCalendarSyncIntervalMinutes);
}

void start_reminders_on_startup(AppHandle& app, const Services& services) {
    // The connection is tested now, not after the wait.
    auto connected = services->is_calendar_connected(app);
    if (!connected) return;
    if (!*connected) {
        LOG_DEBUG("Google Calendar not connected, meeting reminders disabled");
        return;
    }
    // The task holds its own copy of the services pointer, because this function has returned long
    // before the 2000 ms are over.
    services->run_after(kReminderStartDelay, [&app, services] {
        services->start_meeting_reminders(app);
        LOG_INFO("🔔 Meeting reminder scheduler started");
    });
}

// Unlike the reminders, this does not depend on a calendar connection.
void start_mic_watcher_on_startup(AppHandle& app, const Services& services) {
    services->run_after(kMicWatcherStartDelay, [&app, services] {
        if (auto started = services->start_mic_watcher(app); !started) {
            LOG_ERROR("Failed to initialize mic watcher: {}", started.error());
            return;
        }
        LOG_INFO("🎤 Microphone watcher initialized on app launch");
    });
}

// The database opens on the runtime while the main thread waits: no command runs before AppState exists.
Result<void> open_database_blocking(AppHandle& app) {
    // The promise lives on this stack frame and the task refers to it, so the function must not
    // return before the result is in; future.get() sees to that.
    std::promise<Result<void>> done;
    auto future = done.get_future();
    app.runtime().spawn_blocking([&app, &done] {
        try {
            done.set_value(database::initialize_database_on_startup(app));
        } catch (const std::exception& e) {
            // An exception becomes an ordinary error result, so the caller has one failure path
            // and the waiting thread is released.
            done.set_value(make_error(e.what()));
        }
    });
    return future.get();
}

}  // namespace

// Fills every entry with the real implementation. The tracer and timer lambdas keep a reference to
// app, so the table must not be used after the app is gone.
StartupServices default_startup_services(AppHandle& app) {
    StartupServices services;
    services.load_dotenv = load_dotenv_on_startup;
    services.init_langfuse_tracer = [&app] { init_langfuse_tracer(app); };
    services.create_tray = [](AppHandle& a) { return tray::create_tray(a); };
    services.initialize_notification_manager = notifications::initialize_notification_manager;
    services.set_whisper_models_dir = set_whisper_models_dir;
    services.whisper_init = whisper_init;
    services.set_parakeet_models_dir = set_parakeet_models_dir;
    services.parakeet_init = parakeet_init;
    services.initialize_database = open_database_blocking;
    services.is_calendar_connected = is_calendar_connected;
    services.start_mic_watcher = start_mic_watcher_internal;
    services.recover_recordings = recording::recover_unfinished_recordings;
    services.start_meeting_reminders = [](AppHandle& a) { notifications::start_meeting_reminders(a); };
    services.run_after = [&app](std::chrono::milliseconds delay, std::function<void()> task) {
        app.runtime().spawn_after(delay, std::move(task));
    };
    return services;
}

void setup_app(AppHandle& app) { setup_app(app, default_startup_services(app)); }

void setup_app(AppHandle& app, StartupServices startup) {
    // Moved into one shared, constant table: the tasks queued below outlive this call, and several
    // threads read it without a lock.
    auto services = std::make_shared<const StartupServices>(std::move(startup));
    LOG_INFO("Application setup complete");

    // Goes before the tracer, which looks up its settings by name during its own set-up.
    services->load_dotenv();
    services->init_langfuse_tracer();

    // The application goes on without a tray.
    if (auto tray = services->create_tray(app); !tray)
        LOG_ERROR("Failed to create system tray: {}", tray.error());

    LOG_INFO("Initializing notification system...");
    app.runtime().spawn([&app, services] { init_notifications_on_startup(app, services); });

    auto app_data = app.app_data_dir();
    if (!app_data)
        core::logging::panic_hook::panic(fmt::format("Failed to get app data dir: {:?}", app_data.error()));

    // Both engines use the same folder, so the second call normally finds it in place. If creation
    // fails, the folder is not set, yet the engine's initialisation is still queued.
    if (auto dir = models_dir(*app_data, "app_lib::whisper_engine::commands")) {
        {
            constexpr std::string_view kLogTarget = "app_lib::whisper_engine::commands";
            LOG_INFO("Models directory set to: {}", dir->string());
        }
        // Set before the initialisation is queued, so that task cannot run ahead of the folder
        // setting.
        services->set_whisper_models_dir(*dir);
    }
    app.runtime().spawn([services] {
        if (auto ready = services->whisper_init(); !ready)
            LOG_ERROR("Failed to initialize Whisper engine on startup: {}", ready.error());
    });

    if (auto dir = models_dir(*app_data, "app_lib::parakeet_engine::commands")) {
        {
            constexpr std::string_view kLogTarget = "app_lib::parakeet_engine::commands";
            LOG_INFO("Parakeet models directory set to: {}", dir->string());
        }
        services->set_parakeet_models_dir(*dir);
    }
    app.runtime().spawn([services] {
        if (auto ready = services->parakeet_init(); !ready)
            LOG_ERROR("Failed to initialize Parakeet engine on startup: {}", ready.error());
    });

    // Blocking on purpose: no command may reach the data store before AppState exists.
    if (auto opened = services->initialize_database(app); !opened)
        core::logging::panic_hook::panic(fmt::format("Failed to initialize database: {:?}", opened.error()));

    // These tasks query the calendar connection through the database state, so they must stay
    // below the open.
    app.runtime().spawn([&app, services] { start_calendar_sync_on_startup(app, services); });
    app.runtime().spawn([&app, services] { start_reminders_on_startup(app, services); });
    app.runtime().spawn([&app, services] { start_mic_watcher_on_startup(app, services); });
    // The one entry that may be left empty; calling an empty std::function would throw.
    if (services->recover_recordings)
        services->run_after(kRecoveryStartDelay, [&app, services] { services->recover_recordings(app); });
}

}  // namespace tavelo::app
