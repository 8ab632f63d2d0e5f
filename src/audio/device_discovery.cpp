/*
 * Builds the list of named audio devices with a direction for each, and finds the platform device
 * and stream configuration behind one entry of that list. Every step takes a fresh listing from
 * the platform and keeps nothing, so a device can vanish between being listed and being looked up.
 * Devices without a name are passed over throughout.
 */
#include "audio/device_discovery.h"

#include "audio/text_match.h"

#include <fmt/format.h>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {

// A device with both directions gets two entries, one Input and one Output, unless its name holds
// "speakers".
Result<std::vector<AudioDevice>> configure_macos_audio(AudioPlatform& platform) {
    std::vector<AudioDevice> out;
    auto inputs = platform.list_devices();
    if (!inputs) return std::move(inputs).take_error();
    for (const auto& device : *inputs)
        if (device.has_input && device.name)
            out.push_back({*device.name, configuration::DeviceDirection::Input});

    auto outputs = platform.list_devices();
    if (!outputs) return std::move(outputs).take_error();
    for (const auto& device : *outputs) {
        if (!device.has_output || !device.name) continue;
        if (ascii_lower(*device.name).find("speakers") != std::string::npos) continue;
        out.push_back({*device.name, configuration::DeviceDirection::Output});
    }
    return out;
}

Result<std::vector<AudioDevice>> list_audio_devices(AudioPlatform& platform) {
    auto listed = configure_macos_audio(platform);
    if (!listed) return listed;
    auto out = std::move(listed).value();
    // This pass brings back what the "speakers" filter left out: "Desk Speakers" is added as
    // Output here, provided no entry already has that name.
    auto all = platform.list_devices();
    if (!all) return out;  // the second listing's failure is ignored
    for (const auto& device : *all) {
        if (!device.name) continue;
        bool known = false;
        for (const auto& entry : out) known = known || entry.name == *device.name;
        if (!known) out.push_back({*device.name, configuration::DeviceDirection::Output});
    }
    return out;
}

Result<DeviceAndConfig> get_device_and_config(AudioPlatform& platform, const AudioDevice& device) {
    auto devices = platform.list_devices();
    if (!devices) return std::move(devices).take_error();
    const bool output = device.device_type == configuration::DeviceDirection::Output;
    for (const auto& candidate : *devices) {
        // The direction is tested before the name, so a name shared by an input and an output
        // resolves to the right one.
        if ((output ? !candidate.has_output : !candidate.has_input) || !candidate.name) continue;
        if (*candidate.name != device.name) continue;
        if (output) {
            // The first match settles the result: without a configuration it gives an error, and
            // later devices of the same name are not tried.
            if (!candidate.output_config)
                return make_error(
                    fmt::format("Failed to get output config: {}", candidate.output_config_error));
            return DeviceAndConfig{candidate, *candidate.output_config};
        }
        if (!candidate.input_config)
            return make_error(
                fmt::format("Failed to get default input config: {}", candidate.input_config_error));
        return DeviceAndConfig{candidate, *candidate.input_config};
    }
    return make_error(fmt::format("Device not found: {}", device.name));
}

}  // namespace tavelo::audio
