/*
 * Detects the hardware on the first call and gives every caller a reference to the same stored
 * profile.
 */
#include "whisper_engine/hardware_profile_slot.h"

#include "core/logging/log.h"

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::hardware_detector";
}  // namespace

const platform::HardwareProfile& HARDWARE_PROFILE() {
    // Detection and its log line share one initialiser, so both happen once, and callers that
    // arrive meanwhile wait for it.
    static const platform::HardwareProfile profile = [] {
        platform::HardwareProfile detected = platform::HardwareProfile::detect_hardware();
        LOG_INFO("Detected hardware profile: {}", platform::debug_string(detected));
        return detected;
    }();
    return profile;
}

}  // namespace tavelo::whisper_engine
