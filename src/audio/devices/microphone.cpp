/*
 * Picks a built-in microphone by name alone: it walks the platform's listing in order and takes
 * the first named input that matches a built-in pattern and no excluded word.
 */
#include "audio/devices/microphone.h"

#include "audio/text_match.h"
#include "core/logging/log.h"

#include <array>

using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::devices::microphone";

// Matched against a lowered name, so entries here and in kExcluded must be in lower case.
constexpr std::array<std::string_view, 8> kBuiltinPatterns = {
    "macbook",  "built-in microphone", "internal microphone", "microphone array", "realtek",
    "conexant", "hda intel",           "built-in audio"};
constexpr std::array<std::string_view, 3> kExcluded = {"bluetooth", "airpods", "wireless"};
}  // namespace

Result<std::optional<AudioDevice>> find_builtin_input_device(AudioPlatform& platform) {
    auto devices = platform.list_devices();
    if (!devices) return std::move(devices).take_error();
    for (const auto& device : *devices) {
        if (!device.has_input || !device.name) continue;
        const std::string lower = ascii_lower(*device.name);
        // An excluded word outweighs a pattern: "Bluetooth Microphone Array" contains "microphone
        // array" but is passed over.
        if (first_contained(lower, kBuiltinPatterns).empty() || !first_contained(lower, kExcluded).empty())
            continue;
        LOG_INFO("🎤 Found built-in microphone: '{}'", *device.name);
        return std::optional<AudioDevice>(AudioDevice{*device.name, configuration::DeviceDirection::Input});
    }
    // Finding none is a success with an empty value; only a failed listing gives an error.
    LOG_WARN("⚠️ No built-in microphone found (searched {} patterns)", kBuiltinPatterns.size());
    return std::optional<AudioDevice>();
}

}  // namespace tavelo::audio
