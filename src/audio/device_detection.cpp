/*
 * Sorts an audio device into wired, Bluetooth or unknown by trying three sources of evidence in
 * turn: the platform's transport type, words in the device name, and the length of the buffer in
 * time. Each step returns nullopt when it has no verdict, which hands the question to the next
 * one. Nothing is kept between calls.
 */
#include "audio/device_detection.h"

#include "audio/audio_platform.h"
#include "audio/text_match.h"
#include "core/logging/log.h"

#include <array>
#include <optional>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::device_detection";

constexpr std::array<std::string_view, 3> kTier1Bluetooth = {"airpods", "airpods pro", "airpods max"};
constexpr std::array<std::string_view, 9> kTier2Bluetooth = {"bluetooth", "wh-1000xm",   "quietcomfort",
                                                             "freebuds",  "galaxy buds", "surface headphones",
                                                             "beats",     "jabra",       "plantronics"};
// These words are less specific than the two lists above, so a match is logged as a warning,
// though the verdict is the same Bluetooth.
constexpr std::array<std::string_view, 3> kTier3Bluetooth = {"bt ", " bt", "wireless"};
constexpr std::array<std::string_view, 5> kVirtual = {"blackhole", "vb-audio", "virtual", "loopback",
                                                      "monitor"};
constexpr double kBluetoothLatencyMs = 50.0;
constexpr double kWiredLatencyMs = 20.0;

// A null platform, a failed listing, an absent name and a missing transport all end in nullopt, so
// none of them stops the detection. The name comparison is exact, including case.
std::optional<InputDeviceKind> from_transport(AudioPlatform* platform, std::string_view name) {
    if (!platform) return std::nullopt;
    auto devices = platform->list_devices();
    if (!devices) return std::nullopt;
    for (const auto& device : *devices) {
        if (!device.name || *device.name != name) continue;
        // Only the first device with the name is examined.
        if (!device.transport) return std::nullopt;
        switch (*device.transport) {
            case TransportType::Usb:
                LOG_INFO("✅ macOS Core Audio: USB detected for '{}'", name);
                return InputDeviceKind::Wired;
            case TransportType::BuiltIn:
                LOG_INFO("✅ macOS Core Audio: Built-in detected for '{}'", name);
                return InputDeviceKind::Wired;
            case TransportType::Bluetooth:
                LOG_INFO("✅ macOS Core Audio: Bluetooth detected for '{}'", name);
                return InputDeviceKind::Bluetooth;
            case TransportType::BluetoothLe:
                LOG_INFO("✅ macOS Core Audio: Bluetooth LE detected for '{}'", name);
                return InputDeviceKind::Bluetooth;
            // Any other transport is left undecided here, so the name words get their turn.
            default:
                LOG_DEBUG("macOS Core Audio: Unknown transport type for '{}': {:?}", name,
                          transport_code(*device.transport));
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The order of the lists matters when a name fits several: "Virtual Wireless Cable" is Bluetooth,
// because "wireless" is looked for before the virtual device words.
std::optional<InputDeviceKind> from_name_words(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (auto p = first_contained(lower, kTier1Bluetooth); !p.empty()) {
        LOG_INFO("🎧 Tier 1 Bluetooth pattern matched: '{}' (pattern: '{}')", name, p);
        return InputDeviceKind::Bluetooth;
    }
    if (auto p = first_contained(lower, kTier2Bluetooth); !p.empty()) {
        LOG_INFO("🎧 Tier 2 Bluetooth pattern matched: '{}' (pattern: '{}')", name, p);
        return InputDeviceKind::Bluetooth;
    }
    if (auto p = first_contained(lower, kTier3Bluetooth); !p.empty()) {
        LOG_WARN("⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower confidence", name, p);
        return InputDeviceKind::Bluetooth;
    }
    if (auto p = first_contained(lower, kVirtual); !p.empty()) {
        LOG_INFO("🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating as Wired", name, p);
        return InputDeviceKind::Wired;
    }
    return std::nullopt;
}

std::optional<InputDeviceKind> from_latency(std::uint32_t buffer_size, std::uint32_t sample_rate) {
    // A zero rate would divide by zero, and a zero buffer would come out as 0 ms and pass for
    // wired, so both count as no evidence.
    if (buffer_size == 0 || sample_rate == 0) return std::nullopt;
    // Frames divided by frames per second, in milliseconds: at 48000 Hz, 512 frames are about 10.7
    // ms (Wired), 1024 about 21.3 ms (undecided) and 4096 about 85.3 ms (Bluetooth).
    const double latency_ms = static_cast<double>(buffer_size) / static_cast<double>(sample_rate) * 1000.0;
    if (latency_ms > kBluetoothLatencyMs) {
        LOG_WARN("⚠️ High buffer latency detected: {:.2}ms (buffer_size={}, sample_rate={})", latency_ms,
                 buffer_size, sample_rate);
        LOG_WARN("   Treating as Bluetooth device (buffer size heuristic)");
        return InputDeviceKind::Bluetooth;
    }
    if (latency_ms < kWiredLatencyMs) {
        LOG_DEBUG("✓ Low buffer latency: {:.2}ms - likely wired device", latency_ms);
        return InputDeviceKind::Wired;
    }
    // Both comparisons above are strict, so the limits themselves belong to this undecided band.
    LOG_DEBUG("⚠️ Ambiguous buffer latency: {:.2}ms - cannot determine device type from buffer size",
              latency_ms);
    return std::nullopt;
}

}  // namespace

std::string_view input_device_kind_name(InputDeviceKind kind) {
    switch (kind) {
        case InputDeviceKind::Wired: return "Wired";
        case InputDeviceKind::Bluetooth: return "Bluetooth";
        case InputDeviceKind::Unknown: return "Unknown";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Unknown";
}

// The first verdict wins, so a USB device called "Wireless Mic" is Wired: its transport is read
// before the word in its name.
InputDeviceKind detect_input_device_kind(AudioPlatform* platform, std::string_view device_name,
                                         std::uint32_t buffer_size, std::uint32_t sample_rate) {
    LOG_INFO("🔍 Detecting device type for: '{}'", device_name);
    if (auto kind = from_transport(platform, device_name)) return *kind;
    if (auto kind = from_name_words(device_name)) return *kind;
    if (auto kind = from_latency(buffer_size, sample_rate)) return *kind;
    LOG_WARN("⚠️ Could not determine device type for '{}', using conservative (Bluetooth-like) settings",
             device_name);
    return InputDeviceKind::Unknown;
}

}  // namespace tavelo::audio
