/*
 * Copies upcoming Google Calendar events into the local database and repeats that on a background
 * thread. A pass goes from the stored tokens, refreshed when expired, through a fetch (incremental
 * with a sync token, otherwise a time window) and a filter to the event rows, and saves the sync
 * state last. Failures are values marked either as a lost sign-in, which clears the tokens and
 * ends the loop, or as transient, which the loop counts and retries. Thread and owner share one
 * stop flag, and the owner joins the old thread before starting another.
 */
#include "calendar/calendar_sync.h"

#include "core/logging/log.h"
#include "database/query.h"
#include "database/repositories/calendar_event_repository.h"
#include "util/own_thread.h"

#include <set>
#include <variant>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::calendar {
namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar::sync";

// Three days ahead (3 * 86,400 s). A full fetch asks for this span, and the clean-up of missing
// rows is bounded by it.
constexpr std::int64_t kWindowSeconds = 259'200;
constexpr std::int64_t kKeepAfterEndSeconds = 86'400;
constexpr int kPageSize = 250;
constexpr int kMaxFailures = 3;

// Negative seconds move back in time. A result that from_unix rejects yields the unshifted time
// instead of an error.
database::DateTimeUtc plus_seconds(database::DateTimeUtc at, std::int64_t seconds) {
    auto moved = database::DateTimeUtc::from_unix(at.unix_seconds() + seconds, at.nanos());
    return moved ? *moved : at;
}

SyncFailure transient(std::string message) { return SyncFailure{std::move(message), false}; }
SyncFailure auth(std::string message) { return SyncFailure{std::move(message), true}; }

// Refreshes and stores the tokens; `invalid_grant` is the only refresh failure that signs out.
std::variant<std::string, SyncFailure> refresh(const SyncContext& context,
                                               const std::optional<std::string>& refresh_token) {
    LOG_INFO("Access token expired, refreshing...");
    // Without a refresh token no later pass could renew the access token either, so this is a lost
    // sign-in and not a transient failure.
    if (!refresh_token) return auth("No refresh token available");
    TokenFailure failure;
    auto token = context.oauth->refresh_access_token(*refresh_token, &failure);
    if (!token) {
        const std::string message = "Failed to refresh access token: " + token.error();
        return failure.oauth_error == "invalid_grant" ? auth(message) : transient(message);
    }
    if (auto stored = database::CalendarEventRepository::store_oauth_tokens(
            *context.db, token->access_token, token->refresh_token, token->expires_at);
        !stored) {
        return transient("Failed to store refreshed tokens: " + stored.error());
    }
    LOG_INFO("✅ Access token refreshed successfully");
    return token->access_token;
}

// What one fetch yields. The window bounds have meaning only when full is set; an incremental
// result leaves them at their defaults.
struct Fetched {
    std::vector<CalendarEventResponse> events;
    std::optional<std::string> sync_token;
    bool full = false;
    database::DateTimeUtc window_start;
    database::DateTimeUtc window_end;
};

// Tries the incremental path when a token is given and falls back to the window. The caller reads
// failure to tell a 401 from other errors, so a status left by the abandoned incremental request
// is reset before the full one.
Result<Fetched> fetch(const GoogleCalendarClient& client, const std::optional<std::string>& sync_token,
                      ApiFailure& failure, const database::DatabaseManager& db) {
    if (sync_token) {
        LOG_DEBUG("Using incremental sync with token");
        auto changes = client.get_incremental_events(*sync_token, &failure);
        if (changes) return Fetched{std::move(changes->first), std::move(changes->second), false, {}, {}};
        // 410: the token expired on Google's side. 200: a page that does not read, such as a cancelled
        // event without start or end. Either way: forget the token and read the whole window again.
        if (failure.status != 410 && failure.status != 200)
            return make_error("Incremental sync failed: " + changes.error());
        LOG_WARN("Incremental sync failed ({}), clearing the sync token and doing a full sync",
                 failure.status);
        failure = {};
        // Forgetting the token before the full fetch means that, if that fetch fails too, the next
        // pass does not run into the same rejected token.
        if (auto cleared = database::CalendarEventRepository::update_sync_state(db, std::nullopt, true);
            !cleared) {
            return make_error("Failed to update sync state: " + cleared.error());
        }
    } else {
        LOG_DEBUG("Performing full sync");
    }
    // The same two instants go into the request and the result, so the clean-up compares rows with
    // exactly the span that was asked for.
    const auto now = database::DateTimeUtc::now();
    const auto end = plus_seconds(now, kWindowSeconds);
    auto events = client.fetch_upcoming_events(now, end, kPageSize, &failure);
    if (!events) return std::move(events).take_error();
    return Fetched{std::move(*events), std::nullopt, true, now, end};
}

// Rows of the window that a full fetch no longer returned were cancelled or moved away.
Result<void> delete_missing_in_window(const database::DatabaseManager& db, const Fetched& fetched) {
    std::set<std::string> returned;
    for (const auto& event : fetched.events) returned.insert(event.id);
    // Selects rows that overlap the window. An event that began an hour ago and is still running
    // qualifies; one that ended before the window start does not and is left to
    // delete_past_events.
    auto rows = database::query_all<database::CalendarEvent>(
        db.pool(), "SELECT * FROM calendar_events WHERE end_time > ? AND start_time < ?",
        fetched.window_start, fetched.window_end);
    if (!rows) return std::move(rows).take_error();
    for (const auto& row : *rows) {
        if (returned.count(row.id)) continue;
        if (auto deleted = database::execute(db.pool(), "DELETE FROM calendar_events WHERE id = ?", row.id);
            !deleted) {
            return std::move(deleted).take_error();
        }
    }
    return {};
}

}  // namespace

std::vector<database::CalendarEvent> convert_api_events_to_db_models(
    const std::vector<CalendarEventResponse>& events, database::DateTimeUtc now) {
    std::vector<database::CalendarEvent> rows;
    for (const auto& event : events) {
        auto start = event.get_start_time();
        if (!start) {
            LOG_WARN("Skipping event {} due to invalid start time: {}", event.id, start.error());
            continue;
        }
        auto end = event.get_end_time();
        if (!end) {
            LOG_WARN("Skipping event {} due to invalid end time: {}", event.id, end.error());
            continue;
        }
        // The end is compared, not the start, so a running event passes, as does one that ends
        // exactly at now.
        if (*end < now) continue;
        const std::string title = event.summary.value_or("(No title)");
        if (!event.start.date_time) {
            LOG_DEBUG("Skipping all-day event - not a meeting");
            continue;
        }
        // Any entry point counts as a link here, even a phone number, so such an event is kept
        // without any attendees. Without a link, one attendee is too few and two are enough; a
        // missing list counts as zero.
        const bool has_link =
            event.hangout_link || (event.conference_data && event.conference_data->entry_points &&
                                   !event.conference_data->entry_points->empty());
        const std::size_t attendees = event.attendees ? event.attendees->size() : 0;
        if (!has_link && attendees < 2) {
            LOG_DEBUG(
                "Skipping event - no conference link and only {} attendees (need meeting link or 2+ "
                "attendees)",
                attendees);
            continue;
        }
        std::optional<std::string> link = event.hangout_link;
        // The Hangouts link wins; otherwise the first video entry is used. A conference with phone
        // entries alone passed the filter above but is stored without a meeting link.
        if (!link && event.conference_data && event.conference_data->entry_points) {
            for (const auto& point : *event.conference_data->entry_points) {
                if (point.entry_point_type == "video") {
                    link = point.uri;
                    break;
                }
            }
        }
        database::CalendarEvent row;
        row.id = event.id;
        row.calendar_id = "primary";
        row.title = title;
        row.description = event.description;
        row.start_time = *start;
        row.end_time = *end;
        row.participants = event.get_participants_json();
        row.location = event.location;
        row.meeting_link = std::move(link);
        row.synced_at = now;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::variant<std::size_t, SyncFailure> perform_sync(const SyncContext& context) {
    LOG_INFO("🔄 Starting Google Calendar sync...");
    const auto& db = *context.db;
    auto tokens = database::CalendarEventRepository::get_oauth_tokens(db);
    if (!tokens) return transient("Failed to get OAuth tokens from database: " + tokens.error());
    if (!*tokens) return auth("No OAuth tokens found in database");
    std::string access_token = (*tokens)->access_token;
    bool fresh = false;
    if (TokenInfo{access_token, (*tokens)->refresh_token, (*tokens)->expires_at}.is_expired()) {
        auto refreshed = refresh(context, (*tokens)->refresh_token);
        if (auto* failure = std::get_if<SyncFailure>(&refreshed)) return *failure;
        access_token = std::get<std::string>(refreshed);
        // Remembers that this token was issued moments ago, so a 401 on it is taken as final
        // instead of causing a second refresh.
        fresh = true;
    }
    auto state = database::CalendarEventRepository::get_sync_state(db);
    if (!state) return transient("Failed to get sync state: " + state.error());
    const std::optional<std::string> sync_token = *state ? (*state)->sync_token : std::nullopt;

    ApiFailure failure;
    auto fetched = fetch(GoogleCalendarClient(access_token, context.api), sync_token, failure, db);
    if (!fetched && failure.status == 401) {
        if (fresh) return auth(fetched.error());
        // A 401 on a token we believed valid: refresh once, and only a second 401 signs out.
        auto refreshed = refresh(context, (*tokens)->refresh_token);
        if (auto* refresh_failure = std::get_if<SyncFailure>(&refreshed)) return *refresh_failure;
        failure = {};
        // Read again because the failed fetch may have cleared the stored sync token before its
        // full request got the 401. Reusing the earlier copy would bring the rejected token back.
        auto state_now = database::CalendarEventRepository::get_sync_state(db);
        if (!state_now) return transient("Failed to get sync state: " + state_now.error());
        fetched = fetch(GoogleCalendarClient(std::get<std::string>(refreshed), context.api),
                        *state_now ? (*state_now)->sync_token : std::nullopt, failure, db);
        if (!fetched && failure.status == 401) return auth(fetched.error());
    }
    if (!fetched) return transient(fetched.error());

    const auto rows = convert_api_events_to_db_models(fetched->events, database::DateTimeUtc::now());
    if (!rows.empty()) {
        if (auto upserted = database::CalendarEventRepository::upsert_events(db, rows); !upserted) {
            return transient("Failed to upsert events: " + upserted.error());
        }
    }
    // Leaves a day's margin: for a pass at noon on Tuesday the cutoff is noon on Monday.
    if (auto deleted = database::CalendarEventRepository::delete_past_events(
            db, plus_seconds(database::DateTimeUtc::now(), -kKeepAfterEndSeconds));
        !deleted) {
        return transient("Failed to delete past events: " + deleted.error());
    }
    // Absence proves something only after a full fetch. An incremental answer lists just the
    // changes, so unchanged events are missing from it by design.
    if (fetched->full) {
        if (auto deleted = delete_missing_in_window(db, *fetched); !deleted) {
            return transient("Failed to delete events no longer in the calendar: " + deleted.error());
        }
    }
    // Saved after the rows: if the new token were stored first and the upsert failed, the next
    // incremental fetch would start after those changes and they would be lost.
    if (auto updated = database::CalendarEventRepository::update_sync_state(db, fetched->sync_token, true);
        !updated) {
        return transient("Failed to update sync state: " + updated.error());
    }
    if (context.emit) context.emit(kEventsUpdatedEvent);
    if (context.synced) context.synced();
    LOG_INFO("✅ Calendar sync completed successfully ({} events processed)", rows.size());
    return rows.size();
}

// A failure to clear the tokens is only logged. The pages are told in either case, because the
// sync loop ends after this call.
void disconnect_calendar(const SyncContext& context) {
    if (auto cleared = database::CalendarEventRepository::clear_oauth_tokens(*context.db); !cleared) {
        LOG_ERROR("Failed to clear OAuth tokens during auto-disconnect: {}", cleared.error());
    }
    if (context.emit) context.emit(kSyncStoppedEvent);
    LOG_INFO("Calendar auto-disconnected due to auth failure");
}

// Stop signal between the manager and its thread. Both hold a shared_ptr, so the lock and the flag
// live until the later of the two lets go.
struct SyncManager::Task {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    // False when stopped during the wait.
    bool wait(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so a timeout gives true and a stop gives false.
        // A stop set before the wait began ends it at once.
        return !wake.wait_for(lock, interval, [&] { return stopping; });
    }
};

SyncManager::~SyncManager() { stop(); }

void SyncManager::start(SyncContext context, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    // task_ stays set after the loop has ended by itself, so a restart comes through here to join
    // the finished thread. Assigning over a joinable std::thread would terminate the program.
    if (task_) {
        stop_locked();
        LOG_INFO("Stopped previous calendar background sync");
    }
    auto task = std::make_shared<Task>();
    task_ = task;
    // The thread owns the context, but the database it points to must stay valid until the thread
    // is joined. The context's callbacks run on this thread and must not call start() or stop() on
    // this manager, which would make the thread join itself.
    thread_ = util::start_thread("calendar-sync", [task, context = std::move(context), interval] {
        int failures = 0;
        for (bool first = true;; first = false) {
            if (!first) {
                if (!task->wait(interval)) return;
                LOG_DEBUG("Starting scheduled calendar sync");
            }
            auto outcome = perform_sync(context);
            if (std::holds_alternative<std::size_t>(outcome)) {
                failures = 0;
                continue;
            }
            const auto& failure = std::get<SyncFailure>(outcome);
            if (failure.signed_out) {
                LOG_ERROR("Calendar sync auth failure, disconnecting: {}", failure.message);
                disconnect_calendar(context);
                return;
            }
            // The first failure is not counted. With a 60 s interval and nothing but transient
            // failures, passes run at about 0, 60, 120 and 180 s, plus their own duration, and the
            // loop ends after the fourth.
            if (first) {
                LOG_ERROR("Initial calendar sync failed: {}", failure.message);
                continue;
            }
            ++failures;
            LOG_ERROR("Calendar sync failed ({}/{}): {}", failures, kMaxFailures, failure.message);
            if (failures >= kMaxFailures) {
                LOG_ERROR("Stopping calendar sync after {} consecutive transient failures", kMaxFailures);
                if (context.emit) context.emit(kSyncStoppedEvent);
                return;
            }
        }
    });
    LOG_INFO("Started calendar background sync (interval: {} ms)", interval.count());
}

void SyncManager::stop() {
    std::lock_guard lock(mutex_);
    if (!task_) return;
    stop_locked();
    LOG_INFO("Stopped calendar background sync");
}

// Needs mutex_ held and task_ set. The flag is looked at between passes, not during one, so the
// join can block until a running sync finishes.
void SyncManager::stop_locked() {
    {
        // The flag changes under the task's mutex; otherwise the thread could test it, miss the
        // notification and sleep for a whole interval.
        std::lock_guard lock(task_->mutex);
        task_->stopping = true;
    }
    task_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
    task_.reset();
}

}  // namespace tavelo::calendar
