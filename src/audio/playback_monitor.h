#pragma once

#include "audio/audio_platform.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo::audio {

struct AudioOutputInfo {
    std::string device_name;
    bool is_bluetooth = false;
    std::optional<std::uint32_t> sample_rate;
    std::string device_type;  // "Speaker", "Headphones" or "Unknown"
};

util::Json to_json(const AudioOutputInfo& info);

// The current default output, with name-based guesses. Fails only without a default output device
// (or without a sound server).
util::Result<AudioOutputInfo> get_active_audio_output(AudioPlatform& platform);

}  // namespace tavelo::audio
