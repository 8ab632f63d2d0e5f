#pragma once

#include "audio/audio_platform.h"
#include "util/result.h"

namespace tavelo::audio {

// Whether what the default output plays can be recorded: a short capture of its monitor is opened and
// closed. There is no separate permission on this platform; no sound server means false.
bool check_screen_recording_permission(AudioPlatform& platform);

// Guidance only: there is no system pane to open for audio capture here.
util::Result<void> request_screen_recording_permission();

}  // namespace tavelo::audio
