#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavelo::database {

struct OAuthTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    DateTimeUtc expires_at;
};

// The calendar tables and the two sign-in tokens (credential accounts `access_token`, `refresh_token`).
// Times are compared as stored text, which orders correctly because every time is written in one form.
struct CalendarEventRepository {
    static util::Result<std::vector<CalendarEvent>> get_events_starting_within(const DatabaseManager& db,
                                                                               DateTimeUtc from,
                                                                               DateTimeUtc to);
    // Events starting now or later, ordered by start; at most `limit` when given.
    static util::Result<std::vector<CalendarEvent>> get_upcoming_events(const DatabaseManager& db,
                                                                        std::optional<std::int64_t> limit);
    // The calendar subsystem's shape: an explicit start bound.
    static util::Result<std::vector<CalendarEvent>> get_upcoming_events_from(
        const DatabaseManager& db, DateTimeUtc from, std::optional<std::int64_t> limit);
    static util::Result<std::optional<CalendarEvent>> get_event(const DatabaseManager& db,
                                                                const std::string& event_id);
    // One transaction; a stored link to a meeting survives.
    static util::Result<void> upsert_events(const DatabaseManager& db,
                                            const std::vector<CalendarEvent>& events);
    static util::Result<std::uint64_t> delete_past_events(const DatabaseManager& db, DateTimeUtc before);
    static util::Result<bool> link_event_to_meeting(const DatabaseManager& db, const std::string& event_id,
                                                    const std::string& meeting_id);
    static util::Result<std::optional<CalendarSyncState>> get_sync_state(const DatabaseManager& db);
    static util::Result<void> update_sync_state(const DatabaseManager& db,
                                                const std::optional<std::string>& sync_token, bool connected);
    static util::Result<std::uint64_t> delete_all_events(const DatabaseManager& db);
    static util::Result<void> store_oauth_tokens(const DatabaseManager& db, const std::string& access_token,
                                                 const std::optional<std::string>& refresh_token,
                                                 DateTimeUtc expires_at);
    static util::Result<std::optional<OAuthTokens>> get_oauth_tokens(const DatabaseManager& db);
    static util::Result<void> clear_oauth_tokens(const DatabaseManager& db);
    static util::Result<bool> is_connected(const DatabaseManager& db);
};

}  // namespace tavelo::database
