/*
 * Stores calendar events and the state of the calendar sign-in, which is split between two places.
 * The row 'singleton' of calendar_sync_state holds the flag, the expiry and the sync token, while
 * the access and refresh tokens live in the credential store. Reads of the sign-in state first
 * pass through read_state_moving_tokens, which empties token columns that are still filled, and
 * then ask the store. The row and the store share no transaction, so the order of the steps
 * decides what remains after a failure. Database and store errors go back to the caller in the
 * Result.
 */
#include "database/repositories/calendar_event_repository.h"

#include "core/logging/log.h"
#include "database/query.h"

using tavelo::util::Result;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::repositories::calendar";
// Both names serve twice, as the account in the credential store and as the column name in the
// UPDATE built below, so they must match the table's columns.
constexpr const char* kAccessAccount = "access_token";
constexpr const char* kRefreshAccount = "refresh_token";
constexpr const char* kSelectState = "SELECT * FROM calendar_sync_state WHERE id = 'singleton'";

// Reads the singleton row and moves tokens an earlier version left in its columns into the store.
Result<std::optional<CalendarSyncState>> read_state_moving_tokens(const DatabaseManager& db) {
    // A failed read and a missing row are both passed on unchanged; there is nothing to move in
    // either case.
    auto state = query_optional<CalendarSyncState>(db.pool(), kSelectState);
    if (!state || !*state) return state;
    auto& s = **state;
    // Each pair holds a pointer into the record that is returned, so resetting the value below
    // also empties the token in the caller's copy.
    for (auto [column, value] :
         {std::pair{kAccessAccount, &s.access_token}, std::pair{kRefreshAccount, &s.refresh_token}}) {
        if (!*value) continue;
        // The token is stored before its column is cleared. If the clearing fails, the token
        // exists in both places and the next read repeats the move; the other way round, a failure
        // in between would lose it.
        if (auto stored = db.credentials().set(column, **value); !stored)
            return std::move(stored).take_error();
        // A column name cannot be a bound parameter, so it is joined into the text; it comes only
        // from the two constants above.
        auto cleared = execute(db.pool(), std::string("UPDATE calendar_sync_state SET ") + column +
                                              " = NULL WHERE id = 'singleton'");
        if (!cleared) return std::move(cleared).take_error();
        value->reset();
    }
    return state;
}

}  // namespace

// Both bounds are inclusive and only the start counts. For 10:00 to 11:00, an event starting at
// 11:00 is returned, while one that began at 09:50 and is still running is not.
Result<std::vector<CalendarEvent>> CalendarEventRepository::get_events_starting_within(
    const DatabaseManager& db, DateTimeUtc from, DateTimeUtc to) {
    return query_all<CalendarEvent>(
        db.pool(),
        "SELECT * FROM calendar_events WHERE start_time >= ? AND start_time <= ? ORDER BY start_time ASC",
        from, to);
}

Result<std::vector<CalendarEvent>> CalendarEventRepository::get_upcoming_events_from(
    const DatabaseManager& db, DateTimeUtc from, std::optional<std::int64_t> limit) {
    // The LIMIT clause is present only when a limit is given, so an empty optional returns every
    // matching event, while a limit of 0 returns none.
    if (limit)
        return query_all<CalendarEvent>(
            db.pool(), "SELECT * FROM calendar_events WHERE start_time >= ? ORDER BY start_time ASC LIMIT ?",
            from, *limit);
    return query_all<CalendarEvent>(
        db.pool(), "SELECT * FROM calendar_events WHERE start_time >= ? ORDER BY start_time ASC", from);
}

Result<std::vector<CalendarEvent>> CalendarEventRepository::get_upcoming_events(
    const DatabaseManager& db, std::optional<std::int64_t> limit) {
    return get_upcoming_events_from(db, DateTimeUtc::now(), limit);
}

Result<std::optional<CalendarEvent>> CalendarEventRepository::get_event(const DatabaseManager& db,
                                                                        const std::string& event_id) {
    return query_optional<CalendarEvent>(db.pool(), "SELECT * FROM calendar_events WHERE id = ?", event_id);
}

// All events are written or none: the first failure returns before the commit. When an id occurs
// twice in the list, the later entry overwrites the earlier one. An empty list commits nothing and
// succeeds.
Result<void> CalendarEventRepository::upsert_events(const DatabaseManager& db,
                                                    const std::vector<CalendarEvent>& events) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    for (const auto& e : events) {
        // meeting_id is inserted but deliberately absent from the update list. If event e1 is
        // linked to meeting m1 and arrives again with an empty meeting_id, its title and times are
        // refreshed and the link to m1 stays. Adding the column to the list would wipe links at
        // each sync.
        auto done = execute_on(
            tx->connection(),
            "INSERT INTO calendar_events (id, calendar_id, title, description, start_time, end_time, "
            "participants, "
            "location, meeting_link, synced_at, meeting_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET calendar_id = excluded.calendar_id, title = excluded.title, "
            "description = excluded.description, start_time = excluded.start_time, end_time = "
            "excluded.end_time, "
            "participants = excluded.participants, location = excluded.location, "
            "meeting_link = excluded.meeting_link, synced_at = excluded.synced_at",
            e.id, e.calendar_id, e.title, e.description, e.start_time, e.end_time, e.participants, e.location,
            e.meeting_link, e.synced_at, e.meeting_id);
        if (!done) return std::move(done).take_error();
    }
    if (auto committed = tx->commit(); !committed) return committed;
    LOG_INFO("Upserted {} calendar events", events.size());
    return {};
}

// Compares the end, strictly: an event still running at the given time stays, and so does one that
// ends exactly then. Returns the number of rows removed.
Result<std::uint64_t> CalendarEventRepository::delete_past_events(const DatabaseManager& db,
                                                                  DateTimeUtc before) {
    auto deleted = execute(db.pool(), "DELETE FROM calendar_events WHERE end_time < ?", before);
    if (!deleted) return std::move(deleted).take_error();
    LOG_INFO("Deleted {} past calendar events", *deleted);
    return static_cast<std::uint64_t>(*deleted);
}

// Returns false when no event has that id, which is not an error. An existing link is replaced.
Result<bool> CalendarEventRepository::link_event_to_meeting(const DatabaseManager& db,
                                                            const std::string& event_id,
                                                            const std::string& meeting_id) {
    auto changed =
        execute(db.pool(), "UPDATE calendar_events SET meeting_id = ? WHERE id = ?", meeting_id, event_id);
    if (!changed) return std::move(changed).take_error();
    return *changed > 0;
}

Result<std::optional<CalendarSyncState>> CalendarEventRepository::get_sync_state(const DatabaseManager& db) {
    auto state = read_state_moving_tokens(db);
    if (!state || !*state) return state;
    // Asked after the move, so a token just taken out of a column is found here. The store's
    // answer replaces both fields, also when it is empty.
    auto access = db.credentials().get(kAccessAccount);
    if (!access) return std::move(access).take_error();
    auto refresh = db.credentials().get(kRefreshAccount);
    if (!refresh) return std::move(refresh).take_error();
    (*state)->access_token = std::move(access).value();
    (*state)->refresh_token = std::move(refresh).value();
    return state;
}

// Stamps the current time as the last sync. An empty sync_token is written as NULL and so erases
// the earlier one. The row must already exist, since this is a plain UPDATE; store_oauth_tokens is
// what creates it.
Result<void> CalendarEventRepository::update_sync_state(const DatabaseManager& db,
                                                        const std::optional<std::string>& sync_token,
                                                        bool connected) {
    auto done = execute(db.pool(),
                        "UPDATE calendar_sync_state SET last_sync_at = ?, sync_token = ?, is_connected = ? "
                        "WHERE id = 'singleton'",
                        DateTimeUtc::now(), sync_token, connected);
    if (!done) return std::move(done).take_error();
    LOG_DEBUG("Updated calendar sync state");
    return {};
}

// Only the events go; the sync state row and the stored tokens are not touched.
Result<std::uint64_t> CalendarEventRepository::delete_all_events(const DatabaseManager& db) {
    auto deleted = execute(db.pool(), "DELETE FROM calendar_events");
    if (!deleted) return std::move(deleted).take_error();
    LOG_INFO("Deleted all calendar events ({})", *deleted);
    return static_cast<std::uint64_t>(*deleted);
}

Result<void> CalendarEventRepository::store_oauth_tokens(const DatabaseManager& db,
                                                         const std::string& access_token,
                                                         const std::optional<std::string>& refresh_token,
                                                         DateTimeUtc expires_at) {
    // Makes sure the row exists, because the UPDATE at the end would otherwise match nothing. A
    // row already there keeps its sync token and last sync time.
    auto inserted = execute(db.pool(),
                            "INSERT INTO calendar_sync_state (id, is_connected) VALUES ('singleton', 1) "
                            "ON CONFLICT(id) DO NOTHING");
    if (!inserted) return std::move(inserted).take_error();
    // Tokens left in the columns must be moved out before the new ones are stored. Otherwise the
    // next read would find the old token in its column and write it over the new one.
    if (auto moved = read_state_moving_tokens(db); !moved) return std::move(moved).take_error();
    if (auto stored = db.credentials().set(kAccessAccount, access_token); !stored) return stored;
    // Without a new refresh token the one already in the store is kept, so renewing just the
    // access token does not end the sign-in.
    if (refresh_token) {
        if (auto stored = db.credentials().set(kRefreshAccount, *refresh_token); !stored) return stored;
    }
    // The expiry comes last. At a first sign-in, get_oauth_tokens finds no expiry and reports no
    // tokens if an earlier step failed.
    auto updated = execute(
        db.pool(),
        "UPDATE calendar_sync_state SET token_expires_at = ?, is_connected = 1 WHERE id = 'singleton'",
        expires_at);
    if (!updated) return std::move(updated).take_error();
    LOG_INFO("Stored OAuth tokens in database");
    return {};
}

// An absent row, expiry or access token gives an empty optional rather than an error, while a
// missing refresh token is passed on as empty. The expiry is not compared with the clock, so the
// caller gets expired tokens too and must check expires_at.
Result<std::optional<OAuthTokens>> CalendarEventRepository::get_oauth_tokens(const DatabaseManager& db) {
    auto state = read_state_moving_tokens(db);
    if (!state) return std::move(state).take_error();
    if (!*state || !(*state)->token_expires_at) return std::optional<OAuthTokens>();
    auto access = db.credentials().get(kAccessAccount);
    if (!access) return std::move(access).take_error();
    if (!*access) return std::optional<OAuthTokens>();
    auto refresh = db.credentials().get(kRefreshAccount);
    if (!refresh) return std::move(refresh).take_error();
    return std::optional<OAuthTokens>(
        OAuthTokens{std::move(**access), std::move(refresh).value(), *(*state)->token_expires_at});
}

// The store is emptied before the row is reset, and the first failure stops the sequence. Calling
// it again repeats all the steps. The sync token and last sync time are kept.
Result<void> CalendarEventRepository::clear_oauth_tokens(const DatabaseManager& db) {
    if (auto removed = db.credentials().remove(kAccessAccount); !removed) return removed;
    if (auto removed = db.credentials().remove(kRefreshAccount); !removed) return removed;
    // The token columns are cleared as well; a value left there would be moved back into the store
    // by the next read and undo the sign-out.
    auto updated = execute(db.pool(),
                           "UPDATE calendar_sync_state SET access_token = NULL, refresh_token = NULL, "
                           "token_expires_at = NULL, is_connected = 0 WHERE id = 'singleton'");
    if (!updated) return std::move(updated).take_error();
    LOG_INFO("Cleared OAuth tokens from database");
    return {};
}

// True only when the row says connected and both tokens are stored. With an access token but no
// refresh token this is false, although get_oauth_tokens may still return the access token. The
// expiry plays no part.
Result<bool> CalendarEventRepository::is_connected(const DatabaseManager& db) {
    auto state = read_state_moving_tokens(db);
    if (!state) return std::move(state).take_error();
    if (!*state || !(*state)->is_connected) return false;
    auto access = db.credentials().get(kAccessAccount);
    if (!access) return std::move(access).take_error();
    auto refresh = db.credentials().get(kRefreshAccount);
    if (!refresh) return std::move(refresh).take_error();
    return access->has_value() && refresh->has_value();
}

}  // namespace tavelo::database
