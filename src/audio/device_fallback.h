#pragma once

#include "audio/audio_platform.h"
#include "audio/devices/configuration.h"
#include "util/result.h"

#include <optional>

namespace tavelo::audio {

struct RecordingDevicePair {
    std::optional<AudioDevice> microphone;
    std::optional<AudioDevice> system;
};

// The default input and output, except that a Bluetooth default microphone gives way to a built-in one.
// A missing default is no error; a side without one stays empty.
util::Result<RecordingDevicePair> get_safe_recording_devices_macos(AudioPlatform& platform);

}  // namespace tavelo::audio
