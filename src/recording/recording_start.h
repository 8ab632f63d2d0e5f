#pragma once

// Starting a recording: the devices path and the default path, the error callback that carries the
// recording's audio errors to the pages (and ends the recording when the error policy stopped it), and
// the transcript sink that hands every transcribed segment to the recording's saver.

#include "audio/audio_error.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/recording_saver.h"
#include "util/json.h"
#include "util/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

util::Result<void> start_recording_with_devices_and_meeting(core::AppHandle& app,
                                                            std::optional<std::string> mic_device_name,
                                                            std::optional<std::string> system_device_name,
                                                            std::optional<std::string> meeting_name);
util::Result<void> start_recording_with_meeting_name(core::AppHandle& app,
                                                     std::optional<std::string> meeting_name);

util::Json recording_error_payload(audio::AudioError error);
util::Json transcription_not_ready_payload(const std::string& error,
                                           util::ErrorKind kind = util::ErrorKind::Other);
// A recording's files cannot be written (a full disk, a failed encoder); the audio is kept and retried.
// A full disk is worded by the pages' own disk-space text.
util::Json write_failure_payload(const util::Error& failure);
// "Meeting 2025-03-14_09-05-00" in local time.
std::string default_meeting_name();

}  // namespace tavelo::recording
