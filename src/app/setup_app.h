#pragma once

#include "util/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::notifications {
class NotificationManager;
}

namespace tavelo::app {

// What the setup hook calls in other rooms; tests replace any of them.
struct StartupServices {
    std::function<void()> load_dotenv;
    std::function<void()> init_langfuse_tracer;
    std::function<util::Result<void>(core::AppHandle&)> create_tray;
    std::function<util::Result<std::shared_ptr<notifications::NotificationManager>>(core::AppHandle&)>
        initialize_notification_manager;
    std::function<void(const std::filesystem::path&)> set_whisper_models_dir;
    std::function<util::Result<void>()> whisper_init;
    std::function<void(const std::filesystem::path&)> set_parakeet_models_dir;
    std::function<util::Result<void>()> parakeet_init;
    std::function<util::Result<void>(core::AppHandle&)> initialize_database;
    std::function<util::Result<bool>(core::AppHandle&)> is_calendar_connected;
    std::function<util::Result<void>(core::AppHandle&)> start_mic_watcher;
    // Finishes the recordings an earlier run left unfinished; optional.
    std::function<void(core::AppHandle&)> recover_recordings;
    // The reminder start hook; it starts nothing when the reminders already run.
    std::function<void(core::AppHandle&)> start_meeting_reminders;
    // Runs a start-up task after a delay; the runtime's timer unless a test brings its own clock.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_after;
};

inline constexpr std::chrono::milliseconds kReminderStartDelay{2000};
inline constexpr std::chrono::milliseconds kMicWatcherStartDelay{3000};
// Late enough for the pages to hear of what was recovered.
inline constexpr std::chrono::milliseconds kRecoveryStartDelay{3000};
inline constexpr int kCalendarSyncIntervalMinutes = 1;

StartupServices default_startup_services(core::AppHandle& app);

// The one-time setup hook, run on the main thread when the loop is ready.
void setup_app(core::AppHandle& app);
void setup_app(core::AppHandle& app, StartupServices services);

}  // namespace tavelo::app
