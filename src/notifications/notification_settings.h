#pragma once

// The content of notifications.json: the notification settings and the microphone watcher's preferences.
// Every key is required when read; defaults apply only when the file does not exist.

#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::notifications {

struct NotificationPreferences {
    bool show_meeting_reminders = true;
    bool show_system_errors = true;
    std::vector<std::uint64_t> meeting_reminder_minutes{1};
    bool operator==(const NotificationPreferences&) const = default;
};

struct MicWatcherPreferences {
    bool enabled = true;
    std::uint64_t debounce_activate_ms = 2000;
    std::uint64_t debounce_deactivate_ms = 5000;
    std::vector<std::string> ignored_apps{"Tavelo"};
    bool operator==(const MicWatcherPreferences&) const = default;
};

struct NotificationSettings {
    bool meeting_reminders = true;
    bool respect_do_not_disturb = true;
    bool notification_sound = true;
    bool system_permission_granted = false;
    bool consent_given = false;
    bool manual_dnd_mode = false;
    NotificationPreferences notification_preferences;
    MicWatcherPreferences mic_watcher_preferences;
    bool operator==(const NotificationSettings&) const = default;
};

// Keys in the file's order.
util::Json to_json(const NotificationSettings& settings);

// A JSON value already parsed (a command argument): every key required, unknown keys skipped.
util::Result<NotificationSettings> settings_from_json(const util::Json& value);

// The file's text: a repeated key is refused as well.
util::Result<NotificationSettings> parse_settings_file(std::string_view text);

// Pretty, two spaces, no newline after the last brace: exactly what the file holds.
std::string render_settings_file(const NotificationSettings& settings);

}  // namespace tavelo::notifications
