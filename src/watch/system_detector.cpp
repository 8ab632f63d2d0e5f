/*
 * Turns the activity of other programs' output streams into started and stopped events for one
 * callback. An `ActivityListener` does the watching and the debouncing; this class sets its
 * options and translates its reports. The listener pointer, guarded by `mutex_`, also serves as
 * the started flag: `start` fills it, and `stop`, which the destructor calls too, takes it out.
 */
#include "watch/system_detector.h"

#include "watch/activity_listener.h"

#include <fmt/format.h>

namespace tavelo::watch {

std::string debug_text(const SystemAudioEvent& event) {
    if (event.kind == SystemAudioEvent::Kind::SystemAudioStopped) return "SystemAudioStopped";
    std::string out = "SystemAudioStarted([";
    for (std::size_t i = 0; i < event.apps.size(); ++i)
        out += fmt::format("{}{:?}", i ? ", " : "", event.apps[i]);
    return out + "])";
}

std::vector<std::string> list_system_audio_using_apps(audio::AudioPlatform& platform) {
    return list_apps_using(platform, StreamDirection::Output, {});
}

SystemAudioDetector::SystemAudioDetector() = default;
SystemAudioDetector::~SystemAudioDetector() { stop(); }

void SystemAudioDetector::start(std::shared_ptr<audio::AudioPlatform> platform,
                                SystemAudioCallback callback) {
    std::lock_guard lock(mutex_);
    // A second start, a null platform or an empty callback is passed over without an error, so
    // only `is_started` tells whether a listener exists.
    if (listener_ || !platform || !callback) return;
    ActivityListenerOptions options;
    options.direction = StreamDirection::Output;
    options.activate_debounce = kSystemAudioDebounce;
    options.deactivate_debounce = kSystemAudioDebounce;
    options.log_name = "System audio detector";
    listener_ = std::make_unique<ActivityListener>(
        std::move(platform), std::move(options),
        [callback = std::move(callback)](bool active, std::vector<std::string> apps) {
            // A stopped event carries an empty list, whatever names the listener passed along.
            if (active)
                callback({SystemAudioEvent::Kind::SystemAudioStarted, std::move(apps)});
            else
                callback({SystemAudioEvent::Kind::SystemAudioStopped, {}});
        });
}

void SystemAudioDetector::stop() {
    std::unique_ptr<ActivityListener> listener;
    {
        std::lock_guard lock(mutex_);
        // Only the move happens under the lock. The thread is waited for afterwards, because a
        // callback that calls `is_started` would otherwise wait for this mutex while `stop` waits
        // for the callback.
        listener = std::move(listener_);
    }
    listener.reset();  // waits for the listener thread
}

bool SystemAudioDetector::is_started() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

}  // namespace tavelo::watch
