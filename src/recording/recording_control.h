#pragma once

// Pause, resume, rename and the status queries of the running recording, as the pages, the tray and the
// microphone watcher use them. Queries never fail: with no recording they answer false, null or empty.

#include "audio/device_monitor.h"
#include "util/json.h"
#include "util/result.h"

#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

util::Result<void> pause_recording(core::AppHandle& app);
util::Result<void> resume_recording(core::AppHandle& app);
bool is_recording();
bool is_recording_paused();
util::Json get_recording_state();
std::optional<std::string> get_recording_meeting_name();
// The interview the running recording is saved into, as its start named it; none without one.
std::optional<std::string> get_recording_meeting_id();
util::Result<void> update_recording_meeting_name(const std::string& meeting_name);
std::optional<std::string> get_meeting_folder_path();
util::Json get_transcript_history();
util::Json get_reconnection_status();
util::Json poll_audio_device_events();
util::Result<bool> attempt_device_reconnect(core::AppHandle& app, const std::string& device_name,
                                            const std::string& device_type);

// {"type": ..., "device_name": ..., "device_type": ...}; only `type` for a list change.
util::Json device_event_response(const audio::DeviceEvent& event);

}  // namespace tavelo::recording
