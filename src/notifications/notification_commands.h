#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::notifications {
// Binds the fourteen notification commands; the manager comes from NotificationManagerSlot (`managerState`).
void register_notification_commands(core::CommandRegistry& registry);
}  // namespace tavelo::notifications
