/*
 * Puts start and stop control around an ActivityListener for the input direction and turns its
 * reports into MicWatcherEvent callbacks. The listener, the settings and the status each have
 * their own mutex, so reading settings or status does not wait for a listener that is starting or
 * ending. start works from a copy of the settings, which is why a running listener does not see
 * later changes. Whoever receives the callback must record the activity through update_status; the
 * watcher does not do so itself.
 */
#include "watch/mic_watcher.h"

#include "core/logging/log.h"
#include "util/rfc3339.h"
#include "watch/activity_listener.h"

#include <fmt/format.h>

#include <algorithm>

using tavelo::util::format_utc_rfc3339;

namespace tavelo::watch {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::mic_watcher";

// The list as the log shows it: ["Zoom", "Slack"].
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    // The `{:?}` format quotes and escapes each name, so a line break inside one cannot split the
    // log entry.
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}{:?}", i ? ", " : "", names[i]);
    return out + "]";
}
}  // namespace

MicWatcherCallback new_mic_watcher_callback(std::function<void(const MicWatcherEvent&)> f) {
    return std::make_shared<const std::function<void(const MicWatcherEvent&)>>(std::move(f));
}

std::vector<std::string> list_mic_using_apps(audio::AudioPlatform& platform,
                                             const std::vector<std::string>& ignored_apps) {
    auto apps = list_apps_using(platform, StreamDirection::Input, ignored_apps);
    LOG_DEBUG("Found {} apps using microphone", apps.size());
    return apps;
}

MicrophoneWatcher::MicrophoneWatcher() = default;
MicrophoneWatcher::~MicrophoneWatcher() { stop(); }

void MicrophoneWatcher::start(std::shared_ptr<audio::AudioPlatform> platform, MicWatcherCallback callback) {
    auto copy = settings();
    {
        std::lock_guard lock(run_mutex_);
        if (!listener_ && callback && platform) {
            ActivityListenerOptions options;
            options.direction = StreamDirection::Input;
            // Settings read from an older file were never bounded.
            options.activate_debounce =
                std::chrono::milliseconds(std::min(copy.debounce_activate_ms, kMaxDebounceMs));
            options.deactivate_debounce =
                std::chrono::milliseconds(std::min(copy.debounce_deactivate_ms, kMaxDebounceMs));
            options.ignored_apps = copy.ignored_apps;
            options.log_name = "Mic watcher";
            // Construction waits for the listener's first look at the processes, and `run_mutex_`
            // is held meanwhile, so is_running and stop wait too. The lambda's copy of `callback`
            // keeps the function alive as long as the listener.
            listener_ = std::make_unique<ActivityListener>(
                std::move(platform), std::move(options),
                [callback](bool active, std::vector<std::string> apps) {
                    if (active) {
                        LOG_INFO("Mic activated by: {}", debug_list(apps));
                        (*callback)({MicWatcherEvent::Kind::Activated, std::move(apps)});
                    } else {
                        LOG_INFO("Mic deactivated");
                        (*callback)({MicWatcherEvent::Kind::Deactivated, {}});
                    }
                });
        }
    }
    std::unique_lock lock(status_mutex_);
    status_.is_running = true;
}

void MicrophoneWatcher::stop() {
    std::unique_ptr<ActivityListener> listener;
    {
        std::lock_guard lock(run_mutex_);
        // Moved out under the lock but destroyed after it is released: the destructor waits for
        // the listener thread, and a report that calls is_running in the meantime would otherwise
        // deadlock. For the same reason stop itself must not be called from the callback.
        listener = std::move(listener_);
    }
    if (listener) {
        listener.reset();  // waits for the listener thread; no report after this
        LOG_INFO("Mic watcher stopped");
    }
    std::unique_lock lock(status_mutex_);
    status_.is_running = false;
}

bool MicrophoneWatcher::is_running() const {
    std::lock_guard lock(run_mutex_);
    return listener_ != nullptr;
}

void MicrophoneWatcher::set_settings(MicWatcherSettings settings) {
    std::unique_lock lock(settings_mutex_);
    settings_ = std::move(settings);
}

MicWatcherSettings MicrophoneWatcher::settings() const {
    std::shared_lock lock(settings_mutex_);
    return settings_;
}

void MicrophoneWatcher::update_status(bool is_active, std::vector<std::string> apps) {
    std::unique_lock lock(status_mutex_);
    status_.is_mic_active = is_active;
    status_.active_apps = std::move(apps);
    // Deactivation leaves the previous time in place, so the status still tells when the
    // microphone was last taken.
    if (is_active) status_.last_activation = format_utc_rfc3339(std::chrono::system_clock::now());
}

MicWatcherStatus MicrophoneWatcher::status() const {
    std::shared_lock lock(status_mutex_);
    return status_;
}

}  // namespace tavelo::watch
