#pragma once

#include "audio/audio_platform.h"
#include "audio/devices/configuration.h"
#include "util/result.h"

#include <optional>

namespace tavelo::audio {

// The first input device whose name looks like a built-in microphone, or nothing.
util::Result<std::optional<AudioDevice>> find_builtin_input_device(AudioPlatform& platform);

}  // namespace tavelo::audio
