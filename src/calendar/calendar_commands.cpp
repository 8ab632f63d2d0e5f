/*
 * Connects the calendar feature to the app's commands: signing in and out, syncing, and reading
 * stored events. Sign-in runs in two halves: the connect command starts a loopback server and
 * returns a URL, and the later browser callback leads through the code exchange to
 * `complete_oauth_flow`, which stores the tokens, starts the sync and emits an event. Commands
 * share `CalendarState`, with its OAuth manager, waiting server and sync, and the database inside
 * `AppState`, which is looked up on each use and may be absent. The commands that check the
 * connection or read or link events work on the database alone.
 */
#include "calendar/calendar_commands.h"

#include "calendar/url_encoding.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/calendar_event_repository.h"
#include "net/http_client.h"
#include "platform/deployment_settings.h"

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::calendar {

using net::HttpClient;
using net::HttpClientOptions;
using platform::deployment_settings;

namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar::commands";
constexpr std::string_view kStateKey = "oauthManager";
constexpr std::int64_t kUpcomingLimit = 50;

// Null when no `AppState` is managed yet, so callers test the result before touching the database.
std::shared_ptr<database::AppState> app_state(AppHandle& app) {
    return app.managed().try_get<database::AppState>();
}

// The context borrows the database by raw pointer and the app by reference, so both must outlive
// any sync that runs with it. The API options and the hook are copied, so a hook set later is not
// seen by a sync already started.
SyncContext sync_context(AppHandle& app, CalendarState& state, const database::AppState& db_state) {
    SyncContext context;
    context.db = &db_state.db;
    context.oauth = state.oauth;
    context.api = state.api;
    context.emit = [&app](std::string_view name) { app.emit(name, Json(nullptr)); };
    context.synced = [&app, hook = state.on_synced] {
        if (hook) hook(app);
    };
    return context;
}

// Google forgets the grant, so the next sign-in is asked for consent and issues a refresh token again.
void revoke(const CalendarState& state, const std::string& token) {
    HttpClientOptions options;
    options.connect_timeout = state.api.connect_timeout;
    options.total_timeout = state.api.total_timeout;
    // Without redirects, the token is posted to the configured URL only.
    options.max_redirects = 0;
    const HttpClient client(options);
    auto response = client.post(state.revoke_url, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                "token=" + form_url_encode(token));
    // Failures are logged and not returned, so signing out locally does not depend on the network.
    if (!response) {
        LOG_WARN("Failed to revoke the Google token: {}", response.error());
    } else if (!response->is_success()) {
        LOG_WARN("Failed to revoke the Google token: {}", response->status_text());
    } else {
        LOG_INFO("Google token revoked");
    }
}

// Runs on the loopback server's thread once it stopped: no pool thread waits for the browser, and a
// state already gone (shutdown) ends it.
void complete_connect(AppHandle& app, const std::weak_ptr<CalendarState>& weak,
                      Result<OAuthCallbackData> callback) {
    if (!callback) {
        LOG_ERROR("OAuth callback error: {}", callback.error());
        return;
    }
    // The callback carries a weak pointer because the state itself holds the server through
    // `pending`; a strong one could keep both alive in a cycle. Once locked, the state stays alive
    // until this function ends.
    auto state = weak.lock();
    if (!state) return;
    LOG_INFO("📥 Received OAuth callback with code and state");
    auto token = state->oauth->exchange_code(callback->code, callback->state);
    if (!token) {
        LOG_ERROR("Failed to exchange code for tokens: {}", token.error());
        return;
    }
    LOG_INFO("✅ Successfully exchanged code for tokens");
    // There is no caller waiting on this thread, so an error can only be logged.
    if (auto done = complete_oauth_flow(app, *state, *token); !done) {
        LOG_ERROR("Failed to complete OAuth flow: {}", done.error());
    }
}

}  // namespace

// Fills in the OAuth manager and the service URLs but starts no sync. That is left to
// `start_calendar_sync_if_connected` or to a completed sign-in.
std::shared_ptr<CalendarState> init_calendar_state() {
    auto state = std::make_shared<CalendarState>();
    state->oauth = init_oauth_manager();
    const auto& settings = deployment_settings();
    state->api.api_host = settings.google_calendar_api_url;
    state->revoke_url = settings.google_revoke_url;
    return state;
}

// The order matters: tokens and sync state are written before the sync starts, and the connected
// event goes out last, so a page reacting to it finds the account already stored. An error from
// either write returns before the sync or the event.
Result<void> complete_oauth_flow(AppHandle& app, CalendarState& state, const TokenInfo& token) {
    auto db_state = app_state(app);
    if (!db_state) return make_error("AppState not initialized");
    std::optional<std::string> email;
    // The profile supplies only the address for the event. If it can't be fetched, sign-in still
    // goes on and the payload carries a null email.
    if (auto profile = GoogleCalendarClient(token.access_token, state.api).get_user_profile()) {
        LOG_INFO("📧 Fetched user email");
        email = profile->email;
    } else {
        LOG_WARN("Failed to fetch user profile: {}", profile.error());
    }
    if (auto stored = database::CalendarEventRepository::store_oauth_tokens(
            db_state->db, token.access_token, token.refresh_token, token.expires_at);
        !stored) {
        return make_error("Failed to store OAuth tokens: " + stored.error());
    }
    if (auto updated = database::CalendarEventRepository::update_sync_state(db_state->db, std::nullopt, true);
        !updated) {
        return make_error("Failed to update sync state: " + updated.error());
    }
    state.sync.start(sync_context(app, state, *db_state), state.sync_interval);
    if (state.on_connected) state.on_connected(app);
    LOG_INFO("📡 Emitting google-calendar-connected event to frontend");
    Json payload;
    payload["email"] = email ? Json(*email) : Json(nullptr);
    app.emit(kConnectedEvent, payload);
    LOG_INFO("✅ Google Calendar connected and sync started");
    return {};
}

// Resumes the sync for an account connected earlier. It does nothing when either state is absent,
// and an error from the connection check counts as not connected.
void start_calendar_sync_if_connected(AppHandle& app) {
    auto state = app.managed().try_get<CalendarState>();
    auto db_state = app_state(app);
    if (!state || !db_state) return;
    auto connected = database::CalendarEventRepository::is_connected(db_state->db);
    if (!connected || !*connected) {
        LOG_DEBUG("Google Calendar not connected, skipping sync initialization");
        return;
    }
    LOG_INFO("🗓️ Google Calendar is connected, starting background sync...");
    state->sync.start(sync_context(app, *state, *db_state), state->sync_interval);
}

// The handlers capture nothing and look up their states when called, so they can be registered
// before those states exist. Commands with no data to return answer null.
void register_calendar_commands(CommandRegistry& registry) {
    registry.bind("google_calendar_connect", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("🔗 Initiating Google Calendar OAuth connection");
        auto state = args.managed<CalendarState>(kStateKey);
        // Held for the whole handler, so two connect calls can't both replace `pending`. Since
        // `wait` below runs with the lock held, code on the server's thread must not take this
        // mutex, or the two could block each other.
        std::lock_guard lock(state->pending_mutex);
        // A new attempt replaces a waiting one, whose port it needs.
        if (state->pending) {
            // Cancelling comes first, because waiting alone would last until the old attempt ended
            // by itself.
            state->pending->cancel();
            (void)state->pending->wait();  // returns once the port is free
            state->pending.reset();
        }
        // A failure here leaves no server behind: the old one is gone and the new one has not been
        // started.
        auto url = state->oauth->generate_auth_url();
        if (!url) return make_error("Failed to generate auth URL: " + url.error());
        auto oauth = state->oauth;
        AppHandle& app = args.app();
        std::weak_ptr<CalendarState> weak = state;
        // The state check gets its own copy of the OAuth pointer, so it works without locking
        // `CalendarState`. Only the completion step needs the full state.
        auto server = start_callback_server(
            [oauth](std::string_view s) { return oauth->is_pending_state(s); }, state->callback,
            [&app, weak](Result<OAuthCallbackData> callback) {
                complete_connect(app, weak, std::move(callback));
            });
        if (!server) return make_error(server.error());
        state->pending = std::shared_ptr<CallbackServer>(std::move(*server));
        LOG_INFO("✅ OAuth callback server started, the pages open the browser");
        LOG_INFO("⏳ Waiting for OAuth callback from browser...");
        // The command returns while the server is still waiting. Success is announced later by the
        // connected event, and a failure after this point shows up only in the log.
        return Json(*url);
    });

    // A second way into the same flow, for a caller that already has the code and state. Here
    // exchange and storage errors go back to the caller instead of only to the log.
    registry.bind("google_calendar_handle_callback", [](CommandArgs& args) -> Result<Json> {
        auto code = args.required<std::string>("code");
        auto callback_state = args.required<std::string>("state");
        LOG_INFO("🔐 Handling Google Calendar OAuth callback");
        auto state = args.managed<CalendarState>(kStateKey);
        auto token = state->oauth->exchange_code(code, callback_state);
        if (!token) return make_error("Failed to exchange code: " + token.error());
        if (auto done = complete_oauth_flow(args.app(), *state, *token); !done)
            return std::move(done).take_error();
        return Json(nullptr);
    });

    registry.bind("google_calendar_disconnect", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("🔌 Disconnecting Google Calendar");
        auto state = args.managed<CalendarState>(kStateKey);
        // Stopped first, so the background sync does not go on using the tokens and events that
        // are about to be removed.
        state->sync.stop();
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        // Must come before the tokens are cleared, since revoking needs the stored values. If they
        // can't be read or there are none, revoking is skipped and the cleanup continues.
        if (auto tokens = database::CalendarEventRepository::get_oauth_tokens(db_state->db);
            tokens && *tokens) {
            // The refresh token is preferred, with the access token used when none was stored.
            revoke(*state, (*tokens)->refresh_token.value_or((*tokens)->access_token));
        }
        // An error from either removal ends the command before the update event, so pages are
        // notified only once events and tokens are both gone.
        if (auto deleted = database::CalendarEventRepository::delete_all_events(db_state->db); !deleted) {
            return make_error("Failed to delete events: " + deleted.error());
        }
        if (auto cleared = database::CalendarEventRepository::clear_oauth_tokens(db_state->db); !cleared) {
            return make_error("Failed to clear OAuth tokens: " + cleared.error());
        }
        LOG_INFO("✅ Google Calendar disconnected");
        args.app().emit(kEventsUpdatedEvent, Json(nullptr));
        return Json(nullptr);
    });

    registry.bind("google_calendar_is_connected", [](CommandArgs& args) -> Result<Json> {
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        auto connected = database::CalendarEventRepository::is_connected(db_state->db);
        // Unlike `start_calendar_sync_if_connected`, a database error is reported here and not
        // taken for "not connected".
        if (!connected) return make_error("Failed to check connection status: " + connected.error());
        return Json(*connected);
    });

    registry.bind("google_calendar_sync_now", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("🔄 Manual sync triggered");
        auto state = args.managed<CalendarState>(kStateKey);
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        // Runs the sync within the command, so the reply comes only when it has finished. Just a
        // `SyncFailure` becomes an error; any other outcome answers null.
        auto outcome = perform_sync(sync_context(args.app(), *state, *db_state));
        if (auto* failure = std::get_if<SyncFailure>(&outcome))
            return make_error("Sync failed: " + failure->message);
        return Json(nullptr);
    });

    registry.bind("google_calendar_get_upcoming_events", [](CommandArgs& args) -> Result<Json> {
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        // Reads stored events from the present moment on, at most 50 of them, without asking
        // Google.
        auto events = database::CalendarEventRepository::get_upcoming_events_from(
            db_state->db, database::DateTimeUtc::now(), kUpcomingLimit);
        if (!events) return make_error("Failed to get events: " + events.error());
        LOG_INFO("Retrieved {} upcoming calendar events", events->size());
        // Starting from an explicit array makes an empty result `[]` and not null.
        Json list = Json::array();
        for (const auto& event : *events) list.push_back(event.to_json());
        return list;
    });

    registry.bind("google_calendar_get_event", [](CommandArgs& args) -> Result<Json> {
        auto event_id = args.required<std::string>("eventId");
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        auto event = database::CalendarEventRepository::get_event(db_state->db, event_id);
        if (!event) return make_error("Failed to get event: " + event.error());
        // An unknown id is not an error: the caller gets null, and only a failed query is reported
        // as a failure.
        return *event ? (*event)->to_json() : Json(nullptr);
    });

    registry.bind("google_calendar_link_event_to_meeting", [](CommandArgs& args) -> Result<Json> {
        auto event_id = args.required<std::string>("eventId");
        auto meeting_id = args.required<std::string>("meetingId");
        LOG_INFO("🔗 Linking calendar event {} to meeting {}", event_id, meeting_id);
        auto db_state = app_state(args.app());
        if (!db_state) return make_error("AppState not initialized");
        auto linked =
            database::CalendarEventRepository::link_event_to_meeting(db_state->db, event_id, meeting_id);
        if (!linked) return make_error("Failed to link event: " + linked.error());
        // The repository's own answer is passed on unchanged.
        return Json(*linked);
    });
}

}  // namespace tavelo::calendar
