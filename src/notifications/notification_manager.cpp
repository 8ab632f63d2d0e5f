/*
 * Decides whether a notification may appear and passes it, cleaned, to the desktop platform.
 * NotificationManager works from settings_, a copy in memory guarded by settings_lock_, while
 * ConsentManager keeps the stored one; the setters save first and change the copy afterwards, so a
 * failed save leaves the copy as it was. An ordinary notification passes initialization, then
 * consent, permission, do-not-disturb and its type switch, and then SystemNotificationHandler. The
 * test notification goes straight to the handler.
 */
#include "notifications/notification_manager.h"

#include "core/logging/log.h"
#include "util/text.h"

#include <algorithm>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::notifications {
namespace {

// Each function below that logs names one of these as its local kLogTarget.
constexpr std::string_view kManagerTarget = "app_lib::notifications::manager";
constexpr std::string_view kSystemTarget = "app_lib::notifications::system";
constexpr std::string_view kCommandsTarget = "app_lib::notifications::commands";

// Titles use Join, which turns line feeds into spaces; bodies use Keep.
enum class Lines { Keep, Join };

// Text from outside (event titles, page texts) as the server may show it: valid UTF-8, no control
// characters (line feeds stay in a body, a tab becomes a space), cut to `max_bytes`.
std::string plain_text(std::string_view text, std::size_t max_bytes, Lines lines) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (char32_t c : text::code_points(text)) {
        if (c == '\n' && lines == Lines::Keep) {
            out += '\n';
        } else if (c == '\t' || c == '\n') {
            // A line feed gets this far just in Join mode, as Keep has taken it above.
            out += ' ';
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // Carriage returns are dropped here, so "a\r\nb" becomes "a b" in a title and keeps
            // its single line feed in a body.
            continue;
        } else {
            text::append_utf8(out, c);
        }
        // Stops long input early. The text may be over the limit by the last character, which the
        // final cut removes: with a limit of 4, "abcé" reaches 5 bytes and comes out as "abc".
        if (out.size() > max_bytes) break;
    }
    return std::string(text::truncate_utf8(out, max_bytes));
}

// Types without a switch count as wanted. That covers Test now, and a type added to the variant
// later unless it gets a line here.
bool wanted_by_type(const NotificationType& type, const NotificationPreferences& preferences) {
    if (std::holds_alternative<MeetingReminderType>(type)) return preferences.show_meeting_reminders;
    if (std::holds_alternative<SystemErrorType>(type)) return preferences.show_system_errors;
    return true;
}

}  // namespace

Json NotificationStats::to_json() const {
    return Json{{"consent_given", consent_given},
                {"system_permission_granted", system_permission_granted},
                {"manual_dnd_active", manual_dnd_active},
                {"system_dnd_active", system_dnd_active},
                {"meeting_reminders_enabled", meeting_reminders_enabled}};
}

Result<void> SystemNotificationHandler::show_notification(const Notification& notification) {
    constexpr std::string_view kLogTarget = kSystemTarget;
    // Cleaned before the first log line, so the log gets the same single-line title as the
    // desktop.
    std::string title = plain_text(notification.title, kMaxTitleBytes, Lines::Join);
    std::string body = plain_text(notification.body, kMaxBodyBytes, Lines::Keep);
    LOG_INFO("Attempting to show notification: {}", title);
    LOG_INFO("Sending notification through the desktop notification service: {}", title);
    // The prefix added on failure is the one show_notification's command relies on; the test
    // command puts its own in front of it.
    if (auto shown = platform_->show(title, body); !shown) {
        LOG_ERROR("Desktop notification service failed: {}", shown.error());
        return make_error(fmt::format("Failed to show notification: {}", shown.error()));
    }
    LOG_INFO("Notification shown: {}", title);
    return {};
}

bool SystemNotificationHandler::request_permission() {
    constexpr std::string_view kLogTarget = kSystemTarget;
    LOG_INFO("Requesting notification permission");
    // Permission here means that a notification service answers; nothing is asked of the user. The
    // result is not remembered in this class, so each call checks afresh.
    bool answered = platform_->server_available();
    if (answered)
        LOG_INFO("Notification permission granted: the desktop notification service answers");
    else
        LOG_INFO("Notification permission not granted: no desktop notification service answers");
    return answered;
}

void SystemNotificationHandler::clear_notifications() const {
    constexpr std::string_view kLogTarget = kSystemTarget;
    LOG_INFO("Clearing all notifications");
}

NotificationManager::NotificationManager(std::shared_ptr<SystemNotificationHandler> system,
                                         ConsentManager consent, NotificationSettings settings,
                                         std::optional<bool> stored_consent)
    : system_(std::move(system)), consent_(std::move(consent)), settings_(std::move(settings)),
      stored_consent_(stored_consent) {}

Result<std::shared_ptr<NotificationManager>> NotificationManager::create(AppHandle& app) {
    auto consent = ConsentManager::create();
    if (!consent) return std::move(consent).take_error();
    return create(shared_notification_platform(app), std::move(consent).value());
}

Result<std::shared_ptr<NotificationManager>> NotificationManager::create(
    std::shared_ptr<NotificationPlatform> platform, ConsentManager consent) {
    constexpr std::string_view kLogTarget = kManagerTarget;
    auto system = std::make_shared<SystemNotificationHandler>(std::move(platform));
    // Tells a missing file from a stored refusal: stored stays empty without a file and otherwise
    // holds the saved true or false.
    bool had_file = consent.file_exists();
    auto settings = consent.load_settings();
    if (!settings) return std::move(settings).take_error();
    // Has to read consent_given before the settings are moved into the constructor below.
    std::optional<bool> stored = had_file ? std::optional<bool>(settings->consent_given) : std::nullopt;
    std::shared_ptr<NotificationManager> manager(
        new NotificationManager(std::move(system), std::move(consent), std::move(settings).value(), stored));
    LOG_INFO("NotificationManager created successfully");
    return manager;
}

Result<void> NotificationManager::initialize() {
    constexpr std::string_view kLogTarget = kManagerTarget;
    // Held to the end, so of several simultaneous callers one does the work and the others then
    // find the flag set. An early return leaves the flag false, and the next call tries again.
    std::lock_guard lock(initialized_lock_);
    if (initialized_) return {};
    LOG_INFO("Initializing notification system...");
    if (!consent_.has_consent())
        LOG_INFO("First launch detected, notification consent will be requested by UI");
    auto stored = consent_.load_settings();
    // Settings that cannot be read are treated like settings without the permission, so the
    // service is checked again. If the stored flag is already true, the check is skipped.
    if (!stored || !stored->system_permission_granted) {
        bool granted = system_->request_permission();
        // Failing to save ends initialization, but a permission that was not granted does not: the
        // answer is stored and the system still counts as initialized.
        if (auto saved = consent_.set_system_permission(granted); !saved) return saved;
        if (granted) LOG_INFO("System notification permission granted");
    }
    initialized_ = true;
    LOG_INFO("Notification system initialized successfully");
    return {};
}

// Takes no lock, for callers that already hold settings_lock_. should_show_notification must use
// this overload, because a thread may not lock a shared mutex it already holds.
bool NotificationManager::is_dnd_active(const NotificationSettings& settings) {
    // The system's do-not-disturb state cannot be read here, so only the manual switch counts.
    return settings.manual_dnd_mode;
}

bool NotificationManager::is_dnd_active() const {
    std::shared_lock lock(settings_lock_);
    return is_dnd_active(settings_);
}

// Consent and permission come before priority, so Critical passes do-not-disturb but not a missing
// consent, and its type switch still applies. One lock covers the whole decision, so a concurrent
// update cannot mix old and new settings.
bool NotificationManager::should_show_notification(const Notification& notification) const {
    std::shared_lock lock(settings_lock_);
    if (!settings_.consent_given || !settings_.system_permission_granted) return false;
    if (is_dnd_active(settings_) && notification.priority != NotificationPriority::Critical) return false;
    return wanted_by_type(notification.notification_type, settings_.notification_preferences);
}

Result<void> NotificationManager::show_notification(const Notification& notification) {
    constexpr std::string_view kLogTarget = kManagerTarget;
    // Another thread may initialize between the two calls; that is harmless, since initialize
    // checks the flag again under its lock.
    if (!is_initialized())
        if (auto ready = initialize(); !ready) return ready;
    // The settings lock is already released when this returns, so a slow desktop service does not
    // hold up changes to the settings.
    if (!should_show_notification(notification)) {
        LOG_INFO("Skipping notification due to settings: {}", notification.title);
        return {};
    }
    // The body may carry a meeting title: debug level only.
    LOG_DEBUG("Showing notification: {} - {}", notification.title, notification.body);
    return system_->show_notification(notification);
}

Result<void> NotificationManager::show_meeting_reminder(const std::optional<std::string>& event_title,
                                                        std::uint64_t minutes) {
    {
        // The scope ends before show_notification, which locks the settings again. The lead time
        // must match an entry exactly: with 5 and 15 configured, 10 returns success and shows
        // nothing, and so does any value when the list is empty.
        std::shared_lock lock(settings_lock_);
        const auto& preferences = settings_.notification_preferences;
        const auto& lead_times = preferences.meeting_reminder_minutes;
        if (!preferences.show_meeting_reminders ||
            std::find(lead_times.begin(), lead_times.end(), minutes) == lead_times.end())
            return {};
    }
    return show_notification(Notification::meeting_reminder(minutes, event_title));
}

Result<void> NotificationManager::show_test_notification() {
    // Skips initialization, consent, do-not-disturb and the type switches, so a test can appear
    // while ordinary notifications are held back.
    return system_->show_notification(Notification::test_notification());
}

Result<void> NotificationManager::set_consent(bool consent) {
    constexpr std::string_view kLogTarget = kManagerTarget;
    // Saving happens before the lock is taken, so readers of the settings do not wait for it.
    if (auto saved = consent_.set_consent(consent); !saved) return saved;
    std::unique_lock lock(settings_lock_);
    settings_.consent_given = consent;
    LOG_INFO("User consent set to: {}", consent);
    return {};
}

Result<bool> NotificationManager::request_permission() {
    bool granted = system_->request_permission();
    // A negative answer is saved as well, so a permission granted earlier is withdrawn when the
    // service no longer answers.
    if (auto saved = consent_.set_system_permission(granted); !saved) return std::move(saved).take_error();
    std::unique_lock lock(settings_lock_);
    settings_.system_permission_granted = granted;
    return granted;
}

Result<void> NotificationManager::update_settings(const NotificationSettings& settings) {
    constexpr std::string_view kLogTarget = kManagerTarget;
    LOG_INFO("📝 Updating notification settings:");
    LOG_INFO("   show_meeting_reminders: {}", settings.notification_preferences.show_meeting_reminders);
    LOG_INFO("   show_system_errors: {}", settings.notification_preferences.show_system_errors);
    const auto& lead_times = settings.notification_preferences.meeting_reminder_minutes;
    // Runs before anything is saved, so one lead time over the limit refuses the whole update. A
    // value equal to the limit is accepted, and so is an empty list.
    if (std::any_of(lead_times.begin(), lead_times.end(), [](auto m) { return m > kMaxReminderMinutes; }))
        return make_error("Meeting reminder cannot be more than 24 hours (1440 minutes)");
    auto stored = consent_.replace_keeping_mic_preferences(settings);
    if (!stored) return std::move(stored).take_error();
    LOG_INFO("💾 Settings saved to disk");
    std::unique_lock lock(settings_lock_);
    // Takes what the consent manager returned, not the argument, because the two can differ in the
    // preferences it keeps.
    settings_ = std::move(stored).value();
    LOG_INFO("✅ Notification settings updated successfully");
    return {};
}

Result<void> NotificationManager::set_manual_dnd(bool enabled) {
    constexpr std::string_view kLogTarget = kManagerTarget;
    if (auto saved = consent_.set_manual_dnd(enabled); !saved) return saved;
    std::unique_lock lock(settings_lock_);
    settings_.manual_dnd_mode = enabled;
    LOG_INFO("Manual DND mode set to: {}", enabled);
    return {};
}

NotificationSettings NotificationManager::get_settings() const {
    std::shared_lock lock(settings_lock_);
    // Returns a copy made under the lock, so the caller can read it freely but does not see later
    // changes.
    return settings_;
}

NotificationStats NotificationManager::get_stats() const {
    std::shared_lock lock(settings_lock_);
    // The values are matched by position with the fields of NotificationStats. All are booleans,
    // so a swapped pair would compile and report the wrong state.
    return NotificationStats{settings_.consent_given, settings_.system_permission_granted,
                             settings_.manual_dnd_mode, system_->is_system_dnd_active(),
                             settings_.notification_preferences.show_meeting_reminders};
}

bool NotificationManager::is_initialized() const {
    std::lock_guard lock(initialized_lock_);
    return initialized_;
}

Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(AppHandle& app) {
    constexpr std::string_view kLogTarget = kCommandsTarget;
    LOG_INFO("Initializing notification manager...");
    auto manager = NotificationManager::create(app);
    if (!manager) return manager;
    // On failure the new manager is dropped and the caller gets just the error, so a returned
    // manager has been initialized. Storing it in the slot is left to the caller.
    if (auto ready = (*manager)->initialize(); !ready) return std::move(ready).take_error();
    LOG_INFO("Notification manager initialized successfully");
    return manager;
}

}  // namespace tavelo::notifications
