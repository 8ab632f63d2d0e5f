#pragma once

// The calendar's commands and its managed state: connect (the pages open the returned URL), the
// callback, disconnect (revokes at Google), is-connected, sync-now and the three event commands.

#include "calendar/calendar_client.h"
#include "calendar/calendar_sync.h"
#include "calendar/callback_server.h"
#include "calendar/oauth_manager.h"
#include "util/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavelo::core {
class AppHandle;
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::calendar {

inline constexpr std::string_view kConnectedEvent = "google-calendar-connected";

struct CalendarState {
    std::shared_ptr<OAuthManager> oauth;
    SyncManager sync;
    CalendarClientOptions api;
    std::string revoke_url;
    CallbackServerOptions callback;
    std::chrono::milliseconds sync_interval{60'000};
    // Runs after every completed connection (the reminder scheduler's start).
    std::function<void(core::AppHandle&)> on_connected;
    // Runs after every completed sync (the reminder scheduler's look at what it stored).
    std::function<void(core::AppHandle&)> on_synced;

    std::mutex pending_mutex;
    std::shared_ptr<CallbackServer> pending;  // the loopback server of the latest connect
};

// Built from the deployment settings.
std::shared_ptr<CalendarState> init_calendar_state();

// Stores the tokens, marks the calendar connected, starts the sync and announces the connection.
util::Result<void> complete_oauth_flow(core::AppHandle& app, CalendarState& state, const TokenInfo& token);

// Start-up: starts the sync when the stored connection is complete.
void start_calendar_sync_if_connected(core::AppHandle& app);

void register_calendar_commands(core::CommandRegistry& registry);

}  // namespace tavelo::calendar
