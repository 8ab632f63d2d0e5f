#pragma once

// What the shell needs of the notification subsystem: the manager's slot and the start-up calls.

#include "util/result.h"

#include <memory>
#include <optional>
#include <shared_mutex>

namespace tavelo {

class AppHandle;

class NotificationManager {
public:
    virtual ~NotificationManager() = default;
    // The consent stored in the notification settings; nullopt when the user never chose.
    virtual Result<std::optional<bool>> stored_consent() = 0;
    virtual Result<void> set_consent(bool granted) = 0;
    // Asks the notification server; true when notifications can be shown.
    virtual Result<bool> request_permission() = 0;
};

// Empty until the start-up task puts the manager in; the notification commands read it.
struct NotificationManagerSlot {
    std::shared_mutex lock;
    std::shared_ptr<NotificationManager> manager;
};

// Creates and initialises a manager; the caller stores it.
Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(AppHandle& app);

}  // namespace tavelo
