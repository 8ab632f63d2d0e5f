#include "core/app_handle.h"
#include "notifications/platform/notification_platform.h"

using tavelo::core::AppHandle;

namespace tavelo::notifications {

std::shared_ptr<NotificationPlatform> shared_notification_platform(AppHandle& app) {
    if (auto existing = app.managed().try_get<NotificationPlatform>()) return existing;
    // Two first users may race; the registry keeps the first one.
    app.managed().manage<NotificationPlatform>(make_libnotify_platform());
    return app.managed().try_get<NotificationPlatform>();
}

}  // namespace tavelo::notifications
