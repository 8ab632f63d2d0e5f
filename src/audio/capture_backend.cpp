/*
 * Turns the capture backend choice into a display name or an id, parses text back into a choice,
 * and holds the process-wide current one. Readers of that choice share its lock while the setter
 * takes it alone, so a change made on one thread can be read from others.
 */
#include "audio/capture_backend.h"

#include "core/logging/log.h"
#include "util/ascii.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

using tavelo::util::ascii_lower;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::stream";
}  // namespace

std::string_view backend_name(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::ScreenCaptureKit ? "ScreenCaptureKit" : "CoreAudio";
}

std::string_view backend_id(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::ScreenCaptureKit ? "screencapturekit" : "coreaudio";
}

// The whole lower-cased text has to match: "Core_Audio" gives CoreAudio, while unknown or empty
// text gives nullopt rather than a default.
std::optional<AudioCaptureBackend> backend_from_string(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "screencapturekit") return AudioCaptureBackend::ScreenCaptureKit;
    if (lower == "coreaudio" || lower == "core_audio") return AudioCaptureBackend::CoreAudio;
    return std::nullopt;
}

std::vector<AudioCaptureBackend> all_backends() {
    return {AudioCaptureBackend::ScreenCaptureKit, AudioCaptureBackend::CoreAudio};
}

AudioCaptureBackend BackendConfig::get() const {
    std::shared_lock lock(mutex_);
    return backend_;
}

void BackendConfig::set(AudioCaptureBackend backend) {
    LOG_INFO("Switching audio capture backend to: {}", backend_name(backend));
    std::unique_lock lock(mutex_);
    backend_ = backend;
}

BackendConfig& backend_config() {
    // A local static is initialised once even when first calls race, so all callers share one
    // object and one lock.
    static BackendConfig config;
    return config;
}

}  // namespace tavelo::audio
