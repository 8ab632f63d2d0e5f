// Stands in for the notification subsystem until it provides the manager.
#include "app/services/notification_services.h"

#include "core/logging/log.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib::notifications";
}

Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(AppHandle&) {
    LOG_INFO("Initializing notification manager...");
    return make_error("notifications are not available in this build");
}

}  // namespace tavelo
