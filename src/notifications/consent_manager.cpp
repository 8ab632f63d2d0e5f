/*
 * Loads, changes and saves the notification settings in one JSON file. The methods that read or
 * write it take the shared mutex, directly or through one another, and then use the `_unlocked`
 * helpers, which rely on the caller holding it. Each setter hands a small change to
 * `modify_settings`, which loads the file, applies the change and saves the result.
 */
#include "notifications/consent_manager.h"

#include "core/logging/log.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"
#include "util/text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::notifications {
namespace {
constexpr std::string_view kLogTarget = "app_lib::notifications::settings";

namespace fs = std::filesystem;

// Every instance shares it: the file is one, whoever holds a ConsentManager.
std::mutex& file_lock() {
    static std::mutex lock;
    return lock;
}

// A check that fails counts as absent; the error_code form keeps it from throwing.
bool file_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// An absent file gives the defaults, while one that cannot be opened, is not UTF-8 or does not
// parse gives an error. That error keeps `modify_settings` from saving over the file.
Result<NotificationSettings> load_unlocked(const fs::path& path) {
    if (!file_present(path)) {
        LOG_INFO("No notification settings file found, using defaults");
        return NotificationSettings{};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(fmt::format("Failed to open {}: {}", path.string(), std::strerror(errno)));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return make_error(fmt::format("Failed to read {}", path.string()));
    auto bytes = text.str();
    // The name before `::` is looked up among namespaces and types only, so this reaches the
    // namespace although a local stream is also called `text`.
    if (!text::is_valid_utf8(bytes)) return make_error("stream did not contain valid UTF-8");
    auto settings = parse_settings_file(bytes);
    if (!settings) return settings;
    LOG_INFO("Loaded notification settings from disk");
    return settings;
}

Result<void> save_unlocked(const fs::path& path, const NotificationSettings& settings) {
    if (auto written = platform::write_file_atomically(path, render_settings_file(settings)); !written)
        return written;
    LOG_INFO("Saved notification settings to disk");
    return {};
}

}  // namespace

Result<ConsentManager> ConsentManager::create() {
    auto folder = platform::user_config_tavelo_dir();
    if (!folder) return make_error("Could not find config directory");
    return in_folder(*folder);
}

Result<ConsentManager> ConsentManager::in_folder(const fs::path& folder) {
    // Done first, so that the folder is there before a manager can save into it.
    if (auto made = platform::create_private_dirs(folder); !made) return std::move(made).take_error();
    return ConsentManager(folder / kSettingsFileName);
}

Result<NotificationSettings> ConsentManager::load_settings() const {
    std::lock_guard lock(file_lock());
    return load_unlocked(path_);
}

Result<void> ConsentManager::save_settings(const NotificationSettings& settings) const {
    std::lock_guard lock(file_lock());
    return save_unlocked(path_, settings);
}

// Two callers that had both loaded the old file would lose one of their changes, so the lock spans
// load and save. `change` runs with the lock held and must not call a method that locks the file,
// on any instance, because the mutex is not recursive. The result is what was saved.
Result<NotificationSettings> ConsentManager::modify_settings(
    const std::function<void(NotificationSettings&)>& change) const {
    std::lock_guard lock(file_lock());
    auto settings = load_unlocked(path_);
    if (!settings) return settings;
    change(*settings);
    if (auto saved = save_unlocked(path_, *settings); !saved) return std::move(saved).take_error();
    return settings;
}

Result<NotificationSettings> ConsentManager::replace_keeping_mic_preferences(
    const NotificationSettings& settings) const {
    return modify_settings([&settings](NotificationSettings& stored) {
        // Taken out before the next line overwrites all of `stored`, or the file's preferences
        // would be lost.
        auto mic = std::move(stored.mic_watcher_preferences);
        stored = settings;
        stored.mic_watcher_preferences = std::move(mic);
    });
}

Result<void> ConsentManager::set_system_permission(bool granted) const {
    auto saved =
        modify_settings([granted](NotificationSettings& s) { s.system_permission_granted = granted; });
    if (!saved) return std::move(saved).take_error();
    LOG_INFO("Updated system notification permission: {}", granted);
    return {};
}

Result<void> ConsentManager::set_consent(bool consent) const {
    auto saved = modify_settings([consent](NotificationSettings& s) { s.consent_given = consent; });
    if (!saved) return std::move(saved).take_error();
    LOG_INFO("Updated notification consent: {}", consent);
    return {};
}

Result<void> ConsentManager::set_manual_dnd(bool enabled) const {
    auto saved = modify_settings([enabled](NotificationSettings& s) { s.manual_dnd_mode = enabled; });
    if (!saved) return std::move(saved).take_error();
    LOG_INFO("Set manual DND mode: {}", enabled);
    return {};
}

// With no file, the answer is the default of `consent_given`.
bool ConsentManager::has_consent() const {
    auto settings = load_settings();
    return settings && settings->consent_given;
}

bool ConsentManager::file_exists() const {
    std::lock_guard lock(file_lock());
    return file_present(path_);
}

}  // namespace tavelo::notifications
