#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::notifications {
// Binds the fourteen notification commands; the manager comes from NotificationManagerSlot (`managerState`).
void register_notification_commands(CommandRegistry& registry);
}  // namespace tavelo::notifications
