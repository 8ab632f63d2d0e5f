#pragma once

// What the shell needs of the audio-device subsystem.

#include "util/result.h"
#include "watch/mic_watcher_commands.h"
#include "watch/system_detector.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

// The system-audio activity detector's slot; only the audio room's monitoring commands fill it.
using SystemAudioDetectorSlot = watch::SystemAudioDetectorSlot;

// The microphone-activity watcher's managed state, the audio room's own.
using MicWatcherState = watch::MicWatcherState;

// A new watcher (default settings, idle, not running) behind its lock.
std::shared_ptr<MicWatcherState> init_mic_watcher_state();

// Applies the stored watcher settings and starts the watcher when enabled; error texts as the caller logs
// them.
util::Result<void> start_mic_watcher_internal(core::AppHandle& app);

enum class ListedDeviceDirection { Input, Output };

struct ListedAudioDevice {
    std::string name;
    ListedDeviceDirection device_type = ListedDeviceDirection::Input;
};

// Inputs first, then outputs; an error is the device query's text.
util::Result<std::vector<ListedAudioDevice>> list_audio_devices(core::AppHandle& app);

// IS_MONITORING: set while the level monitor runs.
bool is_audio_level_monitoring_active();

}  // namespace tavelo::app
