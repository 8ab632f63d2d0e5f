#pragma once

// The replies of the Calendar events list and of the user-info endpoint, as far as they are read.
// Reading is strict: a missing required key, a wrong type or a key repeated in one object fails the
// whole reply; unknown keys are skipped; an optional key may be absent or null.

#include "database/date_time_utc.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::calendar {

struct EventDateTime {
    std::optional<std::string> date_time;
    std::optional<std::string> time_zone;
    std::optional<std::string> date;
};

struct Attendee {
    std::string email;
    std::optional<std::string> display_name;
    std::optional<std::string> response_status;
};

struct EntryPoint {
    std::string entry_point_type;
    std::string uri;
    std::optional<std::string> label;
};

struct ConferenceData {
    std::optional<std::vector<EntryPoint>> entry_points;
};

struct CalendarEventResponse {
    std::string id;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    EventDateTime start;
    EventDateTime end;
    std::optional<std::vector<Attendee>> attendees;
    std::optional<std::string> hangout_link;
    std::optional<ConferenceData> conference_data;

    util::Result<database::DateTimeUtc> get_start_time() const;
    util::Result<database::DateTimeUtc> get_end_time() const;
    // Compact JSON of every attendee ({"email","displayName","responseStatus"}); none when there are none.
    std::optional<std::string> get_participants_json() const;
};

struct EventListResponse {
    std::optional<std::vector<CalendarEventResponse>> items;
    std::optional<std::string> next_sync_token;
    std::optional<std::string> next_page_token;
};

struct GoogleUserProfile {
    std::string id;
    std::string email;
    std::optional<bool> verified_email;
    std::optional<std::string> name;
    std::optional<std::string> picture;
};

util::Result<EventListResponse> parse_event_list(std::string_view body);
util::Result<GoogleUserProfile> parse_user_profile(std::string_view body);

}  // namespace tavelo::calendar
