/*
 * Passes each device check to the live recording manager and emits one event per device it
 * reports, reopened or not. The listener keeps a reference to app, which must therefore outlive
 * it.
 */
#include "recording/device_return_events.h"

#include "core/app_handle.h"
#include "recording/recording_slots.h"

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::recording {

void install_device_return_listener(AppHandle& app, RecordingManager& manager) {
    // A weak pointer keeps the stored listener from holding the recording state alive.
    std::weak_ptr<audio::RecordingState> weak_state = manager.state();
    manager.set_device_check_listener([&app, weak_state](const std::vector<audio::DevicePresence>& checked) {
        std::vector<DeviceReturn> returns;
        with_live_manager(weak_state,
                          [&](RecordingManager& live) { returns = live.reopen_returned_devices(checked); });
        // When the callback was not run, the list is empty and nothing is emitted.
        for (const auto& returned : returns)
            app.emit("recording-device-returned", device_returned_payload(returned));
    });
}

Json device_returned_payload(const DeviceReturn& returned) {
    Json payload = Json::object();
    payload["deviceType"] =
        returned.device_type == audio::DeviceMonitorType::Microphone ? "Microphone" : "System";
    payload["deviceName"] = returned.device_name;
    payload["reopened"] = !returned.failure.has_value();
    payload["otherLaneRecording"] = returned.other_lane_recording;
    return payload;
}

}  // namespace tavelo::recording
