#pragma once

// The one gate the system's own notifications pass: consent and permission, then do-not-disturb (only
// Critical passes), then the per-type switch. The manager keeps a copy of the settings that every decision
// reads; the file and the copy change together through the operations below. One manager per process
// lives in NotificationManagerSlot, which start-up fills.

#include "notifications/consent_manager.h"
#include "notifications/notification.h"
#include "notifications/notification_settings.h"
#include "notifications/platform/notification_platform.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::notifications {

inline constexpr std::uint64_t kMaxReminderMinutes = 1440;
// Longer texts are cut (at a character boundary) before they reach the notification server.
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::size_t kMaxBodyBytes = 4096;

struct NotificationStats {
    bool consent_given = false;
    bool system_permission_granted = false;
    bool manual_dnd_active = false;
    bool system_dnd_active = false;
    bool meeting_reminders_enabled = false;
    util::Json to_json() const;
};

// Shows title and body through the platform; nothing else of the record reaches the server.
class SystemNotificationHandler {
public:
    explicit SystemNotificationHandler(std::shared_ptr<NotificationPlatform> platform)
        : platform_(std::move(platform)) {}

    // Control characters are stripped and over-long texts cut; "Failed to show notification: {}".
    util::Result<void> show_notification(const Notification& notification);
    // Asks whether a notification server answers.
    bool request_permission();
    bool is_system_dnd_active() const { return false; }
    void clear_notifications() const;

private:
    std::shared_ptr<NotificationPlatform> platform_;
};

class NotificationManager {
public:
    // `NotificationManager::new`: the settings copy from the file (defaults when there is none).
    static util::Result<std::shared_ptr<NotificationManager>> create(core::AppHandle& app);
    static util::Result<std::shared_ptr<NotificationManager>> create(
        std::shared_ptr<NotificationPlatform> platform, ConsentManager consent);

    util::Result<void> initialize();
    // Held back by the gate is a success.
    util::Result<void> show_notification(const Notification& notification);
    bool should_show_notification(const Notification& notification) const;
    bool is_dnd_active() const;
    util::Result<void> show_meeting_reminder(const std::optional<std::string>& event_title,
                                             std::uint64_t minutes);
    // No gate: shown without consent and during do-not-disturb.
    util::Result<void> show_test_notification();
    util::Result<void> set_consent(bool consent);
    util::Result<bool> request_permission();
    // The microphone watcher's preferences stay as the file holds them.
    util::Result<void> update_settings(const NotificationSettings& settings);
    util::Result<void> set_manual_dnd(bool enabled);

    NotificationSettings get_settings() const;
    NotificationStats get_stats() const;
    bool is_initialized() const;

    // The consent the user chose, read when the manager was created; nullopt when there was no settings
    // file yet (the user never chose).
    std::optional<bool> stored_consent() const { return stored_consent_; }
    SystemNotificationHandler& system_handler() { return *system_; }

private:
    NotificationManager(std::shared_ptr<SystemNotificationHandler> system, ConsentManager consent,
                        NotificationSettings settings, std::optional<bool> stored_consent);
    static bool is_dnd_active(const NotificationSettings& settings);

    std::shared_ptr<SystemNotificationHandler> system_;
    ConsentManager consent_;
    mutable std::shared_mutex settings_lock_;
    NotificationSettings settings_;
    // Held for the whole of `initialize`, so overlapping initialisations run one after the other.
    mutable std::mutex initialized_lock_;
    bool initialized_ = false;
    std::optional<bool> stored_consent_;
};

// Empty until start-up (or the manual command) stores a manager; commands and reminders read it.
struct NotificationManagerSlot {
    std::shared_mutex lock;
    std::shared_ptr<NotificationManager> manager;
};

// Creates and initialises a manager; the caller stores it.
util::Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(core::AppHandle& app);

}  // namespace tavelo::notifications
