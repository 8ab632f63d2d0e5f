#pragma once

#include <cstdint>
#include <string_view>

namespace tavelo::audio {

class AudioPlatform;

// Whether a device is wired, Bluetooth, or cannot be told.
enum class InputDeviceKind : std::uint8_t { Wired, Bluetooth, Unknown };

std::string_view input_device_kind_name(InputDeviceKind kind);  // "Wired", "Bluetooth", "Unknown"

// Decides from the platform's transport type of the first device with exactly this name, then from words
// in the name, then from the latency of `buffer_size` frames at `sample_rate`. Never fails. With no
// platform the transport step is passed over, as when the device listing fails.
InputDeviceKind detect_input_device_kind(AudioPlatform* platform, std::string_view device_name,
                                         std::uint32_t buffer_size, std::uint32_t sample_rate);

}  // namespace tavelo::audio
