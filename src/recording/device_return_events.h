#pragma once

// The core's own reopening of a recording's device that came back, and what the pages hear of it:
// `recording-device-returned` with the lane ("Microphone" / "System", as in `recording-error`), the
// device's name, whether it records again, and whether the other lane records.

#include "recording/recording_manager.h"
#include "util/json.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

// Hands the manager's device checks to the manager through RECORDING_MANAGER, so a reopen never runs
// beside a command, the stop or after the stop has begun; set before the manager starts.
void install_device_return_listener(core::AppHandle& app, RecordingManager& manager);

util::Json device_returned_payload(const DeviceReturn& returned);

}  // namespace tavelo::recording
