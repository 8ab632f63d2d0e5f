/*
 * Connects the service interface to the free functions that do the recording. It adds no state or
 * locking of its own, so results and errors pass through unchanged; the one decision made here is
 * what counts as recording.
 */
#include "recording/recording_service_adapter.h"

#include "recording/recording_control.h"
#include "recording/recording_slots.h"
#include "recording/recording_start.h"
#include "recording/staged_stop.h"

using tavelo::core::AppHandle;
using tavelo::util::Result;

namespace tavelo::recording {

// A start still under way counts as well: with the flag false and start_in_progress() true the
// answer is true, so a caller does not take the app for idle while a recording is being set up.
bool RecordingServiceAdapter::is_recording() const {
    return is_recording_flag().load() || start_in_progress();
}

bool RecordingServiceAdapter::is_paused() const { return is_recording_paused(); }

Result<void> RecordingServiceAdapter::start_with_devices_and_meeting(
    AppHandle& app, std::optional<std::string> mic_device, std::optional<std::string> system_device,
    std::optional<std::string> meeting_name) {
    return start_recording_with_devices_and_meeting(app, std::move(mic_device), std::move(system_device),
                                                    std::move(meeting_name));
}

Result<void> RecordingServiceAdapter::start_with_meeting_name(AppHandle& app,
                                                              std::optional<std::string> meeting_name) {
    return start_recording_with_meeting_name(app, std::move(meeting_name));
}

// The save path is not used here; the shell's wrapper handles its folder.
Result<void> RecordingServiceAdapter::stop(AppHandle& app, const std::string&) { return stop_recording(app); }

Result<void> RecordingServiceAdapter::pause(AppHandle& app) { return pause_recording(app); }

Result<void> RecordingServiceAdapter::resume(AppHandle& app) { return resume_recording(app); }

}  // namespace tavelo::recording
