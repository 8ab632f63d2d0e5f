#pragma once

// What the shell needs of the audio-device subsystem. The definitions in audio_services_stand_in.cpp
// stand in until that subsystem provides the real ones.

#include "util/result.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavelo {

class AppHandle;

// The system-audio activity detector; only the audio subsystem's monitoring commands fill its slot.
class SystemAudioDetector;
struct SystemAudioDetectorSlot {
    std::mutex lock;
    std::shared_ptr<SystemAudioDetector> detector;
};

// The microphone-activity watcher. Start-up only reaches it through `start_mic_watcher_internal`.
class MicrophoneWatcher {
public:
    virtual ~MicrophoneWatcher() = default;
    virtual bool is_running() const = 0;
};
struct MicWatcherState {
    std::shared_mutex lock;
    std::unique_ptr<MicrophoneWatcher> watcher;
};

// A new watcher (default settings, idle, not running) behind its lock.
std::shared_ptr<MicWatcherState> init_mic_watcher_state();

// Applies the stored watcher settings and starts the watcher when enabled; error texts as the caller logs them.
Result<void> start_mic_watcher_internal(AppHandle& app);

enum class AudioDeviceType { Input, Output };

struct AudioDevice {
    std::string name;
    AudioDeviceType device_type = AudioDeviceType::Input;
};

// Inputs first, then outputs; an error is the device query's text.
Result<std::vector<AudioDevice>> list_audio_devices(AppHandle& app);

// IS_MONITORING: set while the level monitor runs.
bool is_audio_level_monitoring_active();

}  // namespace tavelo
