#pragma once

// The system-audio detector: notices when other programs start or stop playing sound, with one 500 ms
// debounce counted from the last accepted change, and reports the accepted changes to one callback.

#include "audio/audio_platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::watch {

class ActivityListener;

inline constexpr std::chrono::milliseconds kSystemAudioDebounce{500};

struct SystemAudioEvent {
    enum class Kind : std::uint8_t { SystemAudioStarted, SystemAudioStopped };
    Kind kind = Kind::SystemAudioStarted;
    std::vector<std::string> apps;  // SystemAudioStarted only; may be empty
};
// SystemAudioStarted(["a", "b"]) or SystemAudioStopped.
std::string debug_text(const SystemAudioEvent& event);

// Called from the detector's thread, one call at a time; it must return quickly.
using SystemAudioCallback = std::function<void(const SystemAudioEvent&)>;

// Names of the other programs now playing sound; empty when the listing fails.
std::vector<std::string> list_system_audio_using_apps(audio::AudioPlatform& platform);

class SystemAudioDetector {
public:
    SystemAudioDetector();
    ~SystemAudioDetector();
    SystemAudioDetector(const SystemAudioDetector&) = delete;
    SystemAudioDetector& operator=(const SystemAudioDetector&) = delete;

    // On a started detector it changes nothing (the callback is dropped).
    void start(std::shared_ptr<audio::AudioPlatform> platform, SystemAudioCallback callback);
    // No report follows; stopping an idle detector changes nothing.
    void stop();
    bool is_started() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<ActivityListener> listener_;
};

// Managed under `detectorState`: the detector while monitoring runs, empty otherwise.
struct SystemAudioDetectorSlot {
    std::mutex lock;
    std::unique_ptr<SystemAudioDetector> detector;
};

}  // namespace tavelo::watch
