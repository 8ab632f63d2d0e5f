/*
 * Chooses the microphone and the system audio device for a recording, starting from the platform's
 * defaults. The two sides are settled one after the other: a Bluetooth microphone is swapped for a
 * built-in one where there is one, while the output is kept whatever its kind. Platform errors end
 * the selection early, whereas a missing device only leaves its side empty.
 */
#include "audio/device_fallback.h"

#include "audio/device_detection.h"
#include "audio/devices/microphone.h"
#include "core/logging/log.h"

using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::devices::fallback";
// No stream is open yet, so these stand in for real buffer figures. 512 frames at 48000 Hz last
// about 10.7 ms, under the 20 ms wired limit, so here a device that neither its transport nor its
// name identifies comes out as Wired, not Unknown.
constexpr std::uint32_t kProbeBufferFrames = 512;
constexpr std::uint32_t kProbeRateHz = 48000;

// A default device without a name counts as no default, since an AudioDevice is identified by its
// name and direction.
std::optional<AudioDevice> candidate(const std::optional<DeviceInfo>& device,
                                     configuration::DeviceDirection type) {
    if (!device || !device->name) return std::nullopt;
    return AudioDevice{*device->name, type};
}
}  // namespace

Result<RecordingDevicePair> get_safe_recording_devices_macos(AudioPlatform& platform) {
    LOG_INFO("🔍 [macOS] Selecting recording devices with Bluetooth detection...");
    // Without a sound server there is nothing to choose from; say so rather than report "no devices".
    auto default_input = platform.default_input_device();
    // Two levels are told apart: a failed query returns its error here, while a successful query
    // with no device inside passes on and becomes an empty candidate.
    if (!default_input) return std::move(default_input).take_error();
    auto default_output = platform.default_output_device();
    if (!default_output) return std::move(default_output).take_error();
    auto mic_candidate = candidate(*default_input, configuration::DeviceDirection::Input);
    auto system_candidate = candidate(*default_output, configuration::DeviceDirection::Output);

    RecordingDevicePair pair;
    if (!mic_candidate) {
        LOG_WARN("⚠️ No default microphone found");
    } else {
        auto kind =
            detect_input_device_kind(&platform, mic_candidate->name, kProbeBufferFrames, kProbeRateHz);
        if (kind == InputDeviceKind::Bluetooth) {
            LOG_WARN("🎧 Bluetooth microphone detected: '{}'", mic_candidate->name);
            LOG_WARN("   Bluetooth introduces variable sample rates with Core Audio");
            auto builtin = find_builtin_input_device(platform);
            // A failed search for the built-in microphone ends the whole selection, the system
            // side included. A search that succeeds but finds none falls back to the Bluetooth
            // microphone below.
            if (!builtin) return std::move(builtin).take_error();
            if (*builtin) {
                LOG_INFO("→ ✅ Overriding to stable built-in microphone: '{}'", (*builtin)->name);
                LOG_INFO("   Built-in provides consistent sample rates for reliable mixing");
                pair.microphone = **builtin;
            } else {
                LOG_WARN("→ ⚠️ No built-in microphone found - using Bluetooth anyway");
                LOG_WARN("   Recording may experience sample rate sync issues");
                LOG_WARN("   Consider using wired microphone for better stability");
                pair.microphone = mic_candidate;
            }
        } else {
            LOG_INFO("✅ Using wired/built-in microphone: '{}' (device type: {})", mic_candidate->name,
                     input_device_kind_name(kind));
            pair.microphone = mic_candidate;
        }
    }

    if (!system_candidate) {
        LOG_WARN("⚠️ No default speaker found - system audio will not be recorded");
    } else {
        // The kind only decides what is logged; the default output goes into the pair either way.
        auto kind =
            detect_input_device_kind(&platform, system_candidate->name, kProbeBufferFrames, kProbeRateHz);
        if (kind == InputDeviceKind::Bluetooth) {
            LOG_WARN("🔊 Bluetooth speaker detected: '{}'", system_candidate->name);
            LOG_INFO("   macOS: ScreenCaptureKit captures digital stream BEFORE Bluetooth encoding");
            LOG_INFO("   Keeping Bluetooth speaker - captures from active output (pristine quality)");
        } else {
            LOG_INFO("✅ Using wired/built-in speaker: '{}' (device type: {})", system_candidate->name,
                     input_device_kind_name(kind));
        }
        pair.system = system_candidate;
    }

    // From here on only the outcome is logged. With both sides empty the pair is still returned as
    // a success, so the caller has to look at the two fields before it starts a recording.
    if (pair.microphone && pair.system) {
        LOG_INFO("📋 [macOS] Recording device selection complete:");
        LOG_INFO("   Microphone: '{}'", pair.microphone->name);
        LOG_INFO("   System Audio: '{}' (via ScreenCaptureKit)", pair.system->name);
    } else if (pair.microphone) {
        LOG_INFO("📋 [macOS] Recording device selection complete:");
        LOG_INFO("   Microphone: '{}' (system audio unavailable)", pair.microphone->name);
    } else if (pair.system) {
        LOG_WARN("📋 [macOS] Recording device selection complete:");
        LOG_WARN("   System Audio: '{}' (microphone unavailable)", pair.system->name);
    } else {
        LOG_WARN("❌ No recording devices available - cannot start recording");
    }
    return pair;
}

}  // namespace tavelo::audio
