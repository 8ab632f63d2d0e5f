#pragma once

#include "audio/audio_platform.h"

#include <memory>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::audio {

// The process's audio platform, kept in the managed registry. The first use creates the PulseAudio one
// (it connects lazily, so the program starts without a sound server); tests manage a SimPlatform first.
std::shared_ptr<AudioPlatform> shared_audio_platform(core::AppHandle& app);

}  // namespace tavelo::audio
