#pragma once

#include "audio/audio_platform.h"
#include "audio/devices/configuration.h"
#include "util/result.h"

#include <vector>

namespace tavelo::audio {

// Every input device as Input, every output device whose name lacks "speakers" as Output, then every
// remaining name once as Output. Fails only when the input/output listing fails.
util::Result<std::vector<AudioDevice>> list_audio_devices(AudioPlatform& platform);

// The input devices, then the output devices whose lower-cased name lacks "speakers".
util::Result<std::vector<AudioDevice>> configure_macos_audio(AudioPlatform& platform);

// The platform device of `device`'s direction with exactly its name, and its default configuration in
// that direction. For an Output device the capture later records what the device plays.
struct DeviceAndConfig {
    DeviceInfo device;
    StreamConfig config;
};
util::Result<DeviceAndConfig> get_device_and_config(AudioPlatform& platform, const AudioDevice& device);

}  // namespace tavelo::audio
