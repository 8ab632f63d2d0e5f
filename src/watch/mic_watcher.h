#pragma once

// The microphone watcher: notices when other programs start or stop recording from an input, debounces
// the changes and reports the accepted ones to one callback. What happens on a report (events, the
// meeting prompt, the automatic stop) belongs to the watcher's commands.

#include "audio/audio_platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavelo::watch {

class ActivityListener;

// The longest debounce a person would set; far larger ones would overflow the clock's arithmetic.
inline constexpr std::uint64_t kMaxDebounceMs = 3'600'000;

struct MicWatcherSettings {
    bool enabled = true;  // consulted by the start paths, not by the watcher
    std::uint64_t debounce_activate_ms = 2000;
    std::uint64_t debounce_deactivate_ms = 5000;
    std::vector<std::string> ignored_apps{"Tavelo"};
    bool operator==(const MicWatcherSettings&) const = default;
};

struct MicWatcherStatus {
    bool is_running = false;
    bool is_mic_active = false;
    std::vector<std::string> active_apps;
    std::optional<std::string> last_activation;  // RFC 3339, UTC
};

struct MicWatcherEvent {
    enum class Kind : std::uint8_t { Activated, Deactivated };
    Kind kind = Kind::Activated;
    std::vector<std::string> apps;  // Activated only; may be empty
};

// Called from the watcher's thread, one call at a time; it must return quickly.
using MicWatcherCallback = std::shared_ptr<const std::function<void(const MicWatcherEvent&)>>;
MicWatcherCallback new_mic_watcher_callback(std::function<void(const MicWatcherEvent&)> f);

// Names of the other programs now recording, ignored names left out; empty when the listing fails.
std::vector<std::string> list_mic_using_apps(audio::AudioPlatform& platform,
                                             const std::vector<std::string>& ignored_apps);

class MicrophoneWatcher {
public:
    MicrophoneWatcher();
    ~MicrophoneWatcher();
    MicrophoneWatcher(const MicrophoneWatcher&) = delete;
    MicrophoneWatcher& operator=(const MicrophoneWatcher&) = delete;

    // Starts with the stored settings; on a running watcher it changes nothing (the callback is dropped).
    void start(std::shared_ptr<audio::AudioPlatform> platform, MicWatcherCallback callback);
    // No report is made after it returns; stopping an idle watcher changes nothing.
    void stop();
    // Running exactly while the listener exists (not `status().is_running`).
    bool is_running() const;

    // New values take effect at the next start.
    void set_settings(MicWatcherSettings settings);
    MicWatcherSettings settings() const;

    void update_status(bool is_active, std::vector<std::string> apps);
    MicWatcherStatus status() const;

private:
    mutable std::mutex run_mutex_;
    std::unique_ptr<ActivityListener> listener_;
    mutable std::shared_mutex settings_mutex_;
    MicWatcherSettings settings_;
    mutable std::shared_mutex status_mutex_;
    MicWatcherStatus status_;
};

}  // namespace tavelo::watch
