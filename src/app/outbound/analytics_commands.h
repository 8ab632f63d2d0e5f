#pragma once

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

// init_analytics, disable_analytics, is_analytics_enabled, set_analytics_distinct_id, track_meeting_ended.
void register_outbound_commands(core::CommandRegistry& registry);

}  // namespace tavelo::app
