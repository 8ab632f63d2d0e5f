// The shell's view of the audio-device subsystem.
#include "app/services/audio_services.h"

#include "audio/device_discovery.h"
#include "audio/platform_slot.h"
#include "audio/simple_level_monitor.h"
#include "core/app_handle.h"

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {

// Converts the audio room's devices into the shell's own type, keeping the order of the query; a
// failed query's error is passed on unchanged.
Result<std::vector<ListedAudioDevice>> list_audio_devices(AppHandle& app) {
    auto listed = audio::list_audio_devices(*audio::shared_audio_platform(app));
    if (!listed) return std::move(listed).take_error();
    std::vector<ListedAudioDevice> devices;
    devices.reserve(listed->size());
    // Any direction other than Input is listed as Output.
    for (const auto& device : *listed)
        devices.push_back({device.name, device.device_type == audio::configuration::DeviceDirection::Input
                                            ? ListedDeviceDirection::Input
                                            : ListedDeviceDirection::Output});
    return devices;
}

// Only creates the state: it must be put under the app's management before
// start_mic_watcher_internal can find it.
std::shared_ptr<MicWatcherState> init_mic_watcher_state() { return watch::init_mic_watcher_state(); }

Result<void> start_mic_watcher_internal(AppHandle& app) {
    // The lookup is by type, and a missing state is returned as an error instead of being created
    // here.
    auto state = app.managed().try_get<MicWatcherState>();
    if (!state) return make_error("micWatcherState is not managed");
    return watch::start_mic_watcher_internal(app, state);
}

// A momentary reading: the flag may change right after the load.
bool is_audio_level_monitoring_active() { return audio::IS_MONITORING.load(); }

}  // namespace tavelo::app
