#pragma once

// What the pages hear of a lane's source while a recording runs. The system lane following the default
// output: `recording-device-switched` when it left an output still there ({deviceType: "System",
// deviceName, previousDeviceName, reopened, otherLaneRecording}), `recording-device-returned` as for a
// device's return when the output it recorded went away, and also when its capture opened itself again
// on the output of now. A lane gone quiet: `recording-lane-quiet` ({deviceType, deviceName, cause,
// sinceSeconds}) and, when sound is back, `recording-lane-sound` ({deviceType, deviceName, sinceSeconds}).
// A stretch longer than the quiet time in which a lane held no captured audio, told once its audio goes on:
// `recording-lane-gap` ({deviceType, deviceName, cause, sinceSeconds, endSeconds}).

#include "recording/recording_manager.h"
#include "util/json.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

// Moves the system lane through RECORDING_MANAGER, so a follow never runs beside a command, a device's
// reopening or the stop; set before the manager starts.
void install_output_follow_listener(core::AppHandle& app, RecordingManager& manager);
void install_lane_quiet_listener(core::AppHandle& app, RecordingManager& manager);

util::Json output_follow_payload(const OutputFollow& follow);
util::Json lane_quiet_payload(const LaneQuietNotice& notice);

}  // namespace tavelo::recording
