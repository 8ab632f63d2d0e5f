#pragma once

// The reader of Google data after sign-in: the primary calendar's events in a window (every page), the
// changes since a sync token, and the user's profile. Each request goes through `execute_with_retry`.

#include "calendar/api_records.h"
#include "database/date_time_utc.h"
#include "net/http_client.h"
#include "util/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::calendar {

struct CalendarClientOptions {
    std::string api_host;  // Google's API host; the Calendar API is under /calendar/v3
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
};

// What a failed call saw, for the sync's rules: the status of the last reply, 0 when none arrived.
struct ApiFailure {
    long status = 0;
};

// Three attempts; transport errors and 429/500/502/503/504 are retried after 200 ms, then 400 ms.
util::Result<net::HttpResponse> execute_with_retry(
    std::string_view operation, const std::function<util::Result<net::HttpResponse>()>& send);

class GoogleCalendarClient {
public:
    GoogleCalendarClient(std::string access_token, CalendarClientOptions options);

    util::Result<std::vector<CalendarEventResponse>> fetch_upcoming_events(
        database::DateTimeUtc time_min, database::DateTimeUtc time_max, std::optional<int> max_results,
        ApiFailure* failure = nullptr) const;
    util::Result<std::pair<std::vector<CalendarEventResponse>, std::optional<std::string>>>
    get_incremental_events(const std::string& sync_token, ApiFailure* failure = nullptr) const;
    util::Result<GoogleUserProfile> get_user_profile(ApiFailure* failure = nullptr) const;

private:
    util::Result<EventListResponse> get_events_page(std::string_view operation, const std::string& query,
                                                    ApiFailure* failure) const;

    std::string access_token_;
    CalendarClientOptions options_;
    net::HttpClient http_;
};

// "2024-05-17T07:00:00+00:00", fractional seconds only as needed.
std::string format_rfc3339(database::DateTimeUtc when);

}  // namespace tavelo::calendar
