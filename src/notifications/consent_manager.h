#pragma once

// The only reader and writer of notifications.json ($XDG_CONFIG_HOME/tavelo). Nothing is cached: every
// operation reads or writes the file afresh. All of them, in every instance, take one process-wide lock,
// and the changes are load-modify-save steps under it, so two writers (the reminder settings and the
// microphone watcher's preferences) never undo each other. Saves go through a temp file and a rename.

#include "notifications/notification_settings.h"
#include "util/result.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tavelo::notifications {

inline constexpr const char* kSettingsFileName = "notifications.json";

class ConsentManager {
public:
    // The per-user file; creates the folder (0700). "Could not find config directory" without one.
    static util::Result<ConsentManager> create();
    // The file in `folder`, created like `create` does (tests, other locations).
    static util::Result<ConsentManager> in_folder(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }

    // The defaults when the file does not exist (nothing is written then).
    util::Result<NotificationSettings> load_settings() const;
    util::Result<void> save_settings(const NotificationSettings& settings) const;

    // One load-modify-save under the lock; `change` sees the file's settings (or the defaults).
    util::Result<NotificationSettings> modify_settings(
        const std::function<void(NotificationSettings&)>& change) const;
    // The settings the pages chose, with the microphone watcher's preferences kept as the file holds them.
    util::Result<NotificationSettings> replace_keeping_mic_preferences(
        const NotificationSettings& settings) const;

    util::Result<void> set_system_permission(bool granted) const;
    util::Result<void> set_consent(bool consent) const;
    util::Result<void> set_manual_dnd(bool enabled) const;
    // False when the file cannot be read.
    bool has_consent() const;
    // Whether the file exists; absent means the user never chose anything.
    bool file_exists() const;

private:
    explicit ConsentManager(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tavelo::notifications
