#pragma once

namespace tavelo {
class CommandRegistry;
}

namespace tavelo::app {

// init_analytics, disable_analytics, is_analytics_enabled, set_analytics_distinct_id, track_meeting_ended.
void register_outbound_commands(CommandRegistry& registry);

}  // namespace tavelo::app
