#pragma once

// The seam between the notification room and the desktop's notification server. LibnotifyPlatform talks
// to the freedesktop notification service on the session bus; RecordingPlatform (recording_platform.h)
// keeps what it was asked to show, for tests. Code above the seam never asks which one runs.

#include "util/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::notifications {

// Error text when no session bus can be found (nothing is autolaunched).
inline constexpr std::string_view kNoSessionBus = "no D-Bus session bus";

class NotificationPlatform {
public:
    virtual ~NotificationPlatform() = default;
    // Shows title and body as plain text; the backend escapes what its server would read as markup.
    // The error is the server's or the bus's text.
    virtual util::Result<void> show(const std::string& title, const std::string& body) = 0;
    // True when a notification server answers.
    virtual bool server_available() = 0;
};

// The real one: libnotify on the session bus.
std::shared_ptr<NotificationPlatform> make_libnotify_platform();

// The process's platform, kept in the managed registry; the first use creates the libnotify one, tests
// manage a RecordingPlatform first.
std::shared_ptr<NotificationPlatform> shared_notification_platform(core::AppHandle& app);

}  // namespace tavelo::notifications
