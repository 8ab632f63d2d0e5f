#pragma once

// The shared machinery of the microphone watcher and the system-audio detector: a thread that follows
// the sound server's stream notifications, judges whether other clients use one direction (recording or
// playing), debounces the changes and reports the accepted ones. Our own process never counts: our own
// capture must neither start a meeting prompt nor keep an automatic stop from firing.

#include "audio/audio_platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::watch {

// Debounce of one run: a change is accepted when its interval has passed since the last accepted change
// (or the start); otherwise it is dropped and never looked at again, so only a later observation can
// bring the state up to date.
class DebounceState {
public:
    using Clock = std::chrono::steady_clock;
    DebounceState(Clock::time_point start, std::chrono::milliseconds activate_debounce,
                  std::chrono::milliseconds deactivate_debounce);

    // True when `active` differs from the state and is accepted at `now`.
    bool observe(bool active, Clock::time_point now);
    // Takes a state without an event and without touching the last accepted change.
    void adopt(bool active) { is_active_ = active; }
    bool is_active() const { return is_active_; }

private:
    Clock::time_point last_change_;
    std::chrono::milliseconds activate_debounce_;
    std::chrono::milliseconds deactivate_debounce_;
    bool is_active_ = false;
};

enum class StreamDirection : std::uint8_t { Input, Output };

// Names of other clients now running streams in `direction`, in the platform's order; an empty client
// name becomes "Process {pid}"; a name containing any `ignored` entry (case-sensitive) is dropped.
// Empty when the listing fails.
std::vector<std::string> list_apps_using(audio::AudioPlatform& platform, StreamDirection direction,
                                         const std::vector<std::string>& ignored);

struct ActivityListenerOptions {
    StreamDirection direction = StreamDirection::Input;
    std::chrono::milliseconds activate_debounce{0};
    std::chrono::milliseconds deactivate_debounce{0};
    std::vector<std::string> ignored_apps;
    std::string log_name;  // "Mic watcher", "System audio detector"
    // How often connectivity is checked, so that a restarted sound server is found again.
    std::chrono::milliseconds health_interval{1000};
};

// Runs from construction to destruction; the destructor waits for the thread, and no report follows it.
// Reports are made one at a time on the listener's own thread.
class ActivityListener {
public:
    using Report = std::function<void(bool active, std::vector<std::string> apps)>;

    ActivityListener(std::shared_ptr<audio::AudioPlatform> platform, ActivityListenerOptions options,
                     Report report);
    ~ActivityListener();
    ActivityListener(const ActivityListener&) = delete;
    ActivityListener& operator=(const ActivityListener&) = delete;

private:
    void run();
    std::optional<std::vector<audio::ProcessInfo>> others_using();

    std::shared_ptr<audio::AudioPlatform> platform_;
    ActivityListenerOptions options_;
    Report report_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool ready_ = false;
    bool stopping_ = false;
    bool changed_ = false;
    std::thread thread_;
};

}  // namespace tavelo::watch
