#include "audio/platform_slot.h"

#include "audio/platform/pulse_platform.h"
#include "core/app_handle.h"

using tavelo::core::AppHandle;

namespace tavelo::audio {

std::shared_ptr<AudioPlatform> shared_audio_platform(AppHandle& app) {
    if (auto existing = app.managed().try_get<AudioPlatform>()) return existing;
    // Two first users may race; the registry keeps the first one.
    app.managed().manage<AudioPlatform>(std::make_shared<PulsePlatform>());
    return app.managed().try_get<AudioPlatform>();
}

}  // namespace tavelo::audio
