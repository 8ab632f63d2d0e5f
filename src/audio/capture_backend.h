#pragma once

// How system audio is captured. Kept in memory only; every launch starts with CoreAudio (the default
// output's monitor, read through the system-audio ring). ScreenCaptureKit opens the system device like
// the microphone.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace tavelo::audio {

enum class AudioCaptureBackend : std::uint8_t { ScreenCaptureKit, CoreAudio };

std::string_view backend_name(AudioCaptureBackend backend);  // "ScreenCaptureKit" / "CoreAudio"
std::string_view backend_id(AudioCaptureBackend backend);    // "screencapturekit" / "coreaudio"
std::optional<AudioCaptureBackend> backend_from_string(std::string_view text);
std::vector<AudioCaptureBackend> all_backends();

class BackendConfig {
public:
    AudioCaptureBackend get() const;
    void set(AudioCaptureBackend backend);

private:
    mutable std::shared_mutex mutex_;
    AudioCaptureBackend backend_ = AudioCaptureBackend::CoreAudio;
};

// BACKEND_CONFIG: the process-wide one, created on first use.
BackendConfig& backend_config();

}  // namespace tavelo::audio
