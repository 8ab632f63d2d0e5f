#include "app/services/device_list_follower.h"

#include "audio/audio_platform.h"
#include "audio/platform_slot.h"
#include "core/app_handle.h"

#include <memory>
#include <mutex>

using tavelo::core::AppHandle;

namespace tavelo::app {
namespace {

// Kept in the managed registry, which goes before the event bus it emits on.
struct DeviceListFollower {
    std::mutex lock;
    std::unique_ptr<audio::Subscription> subscription;
};

std::shared_ptr<DeviceListFollower> shared_follower(AppHandle& app) {
    if (auto existing = app.managed().try_get<DeviceListFollower>()) return existing;
    // Two first callers may race; the registry keeps the first one.
    app.managed().manage<DeviceListFollower>(std::make_shared<DeviceListFollower>());
    return app.managed().try_get<DeviceListFollower>();
}

}  // namespace

void follow_device_list(AppHandle& app) {
    auto follower = shared_follower(app);
    std::lock_guard lock(follower->lock);
    if (follower->subscription) return;
    AppHandle* handle = &app;
    follower->subscription =
        audio::shared_audio_platform(app)->subscribe([handle](audio::PlatformNotification notification) {
            if (notification == audio::PlatformNotification::DeviceListChanged)
                handle->emit(kAudioDevicesChangedEvent, nullptr);
        });
}

}  // namespace tavelo::app
