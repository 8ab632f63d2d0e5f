#pragma once

#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavelo::audio {
namespace configuration {

// The direction of a device; not the source of an audio block (recording_state::DeviceType).
enum class DeviceDirection : std::uint8_t { Input, Output };

std::string_view device_type_name(DeviceDirection type);  // "Input" / "Output"

// A device by the name the platform reports, without a direction suffix. Two devices are the same device
// when their names are equal byte for byte, whatever their direction.
struct AudioDevice {
    std::string name;
    DeviceDirection device_type = DeviceDirection::Input;

    // Parses the pages' choice text: "<name> (input)" or "<name> (output)".
    static util::Result<AudioDevice> from_name(std::string_view text);

    bool operator==(const AudioDevice&) const = default;
};

util::Json to_json(const AudioDevice& device);  // {"name": ..., "device_type": "Input"|"Output"}

}  // namespace configuration

using configuration::AudioDevice;
// Shared by the capture stream, the recording state and the device monitor of one recording.
using SharedAudioDevice = std::shared_ptr<const AudioDevice>;

}  // namespace tavelo::audio
