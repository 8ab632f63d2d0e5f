/*
 * Reads Google calendar and profile data over HTTP with a bearer token. Both event calls build a
 * query and share `get_events_page`, while the profile call has a URL of its own; each request
 * passes through `execute_with_retry` and its body goes to the strict parsers. Failures are sorted
 * in a fixed order: transport error, unsuccessful status, unreadable body, unparsable body. The
 * retry waits sleep on the calling thread, so a call can block for three attempts and both pauses.
 */
#include "calendar/calendar_client.h"

#include "calendar/url_encoding.h"
#include "core/logging/log.h"
#include "llm/trace_encoding.h"

#include <array>
#include <thread>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::calendar {

using net::HttpClientOptions;
using net::HttpResponse;

namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar::client";

// One wait for each attempt but the last. Raising `kAttempts` needs another entry here, or
// `kWaits[attempt]` would read past the end.
constexpr std::array<std::chrono::milliseconds, 2> kWaits{std::chrono::milliseconds(200),
                                                          std::chrono::milliseconds(400)};
constexpr int kAttempts = 3;

bool is_retried_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

HttpClientOptions http_options(const CalendarClientOptions& options) {
    HttpClientOptions http;
    http.connect_timeout = options.connect_timeout;
    http.total_timeout = options.total_timeout;
    return http;
}

// When reading the body failed, the message ends after the colon with no body text.
std::string api_error(std::string_view prefix, const HttpResponse& response) {
    const std::string body = response.body_error ? std::string() : response.body;
    return fmt::format("{} ({}): {}", prefix, response.status_text(), body);
}

}  // namespace

// The sum is cut to the tick of the system clock. Where that tick is 100 ns, a fraction of
// 123456789 ns becomes 123456700 ns.
std::string format_rfc3339(database::DateTimeUtc when) {
    const auto point =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(when.unix_seconds()) + std::chrono::nanoseconds(when.nanos())));
    return llm::format_rfc3339_utc(point);
}

// The two kinds of failure end differently. A transport error on the last attempt becomes an error
// prefixed with `operation`, whereas a status such as 503 is then returned as an ordinary
// response, so the caller still sees its status and body.
Result<HttpResponse> execute_with_retry(std::string_view operation,
                                        const std::function<Result<HttpResponse>()>& send) {
    for (int attempt = 0;; ++attempt) {
        auto response = send();
        // `attempt` counts from 0, so with three attempts the one numbered 2 is the last.
        const bool last = attempt + 1 >= kAttempts;
        if (!response) {
            if (last) return make_error(fmt::format("{}: {}", operation, response.error()));
            LOG_WARN("{}: Network error (attempt {}/{}), retrying in {}ms: {}", operation, attempt + 1,
                     kAttempts, kWaits[attempt].count(), response.error());
        } else if (is_retried_status(response->status) && !last) {
            LOG_WARN("{}: Received {} (attempt {}/{}), retrying in {}ms", operation, response->status_text(),
                     attempt + 1, kAttempts, kWaits[attempt].count());
        } else {
            return response;
        }
        // Reached only when another attempt follows, so `attempt` is 0 or 1 and the index stays
        // within `kWaits`.
        std::this_thread::sleep_for(kWaits[attempt]);
    }
}

// `http_` is built from the member `options_`, since the parameter has been moved from by then.
// This relies on `options_` being declared before `http_`.
GoogleCalendarClient::GoogleCalendarClient(std::string access_token, CalendarClientOptions options)
    : access_token_(std::move(access_token)), options_(std::move(options)), http_(http_options(options_)) {}

// `query` must arrive already encoded, as it is appended unchanged. `operation` serves only the
// retry's logs and errors.
Result<EventListResponse> GoogleCalendarClient::get_events_page(std::string_view operation,
                                                                const std::string& query,
                                                                ApiFailure* failure) const {
    const std::string url = options_.api_host + "/calendar/v3/calendars/primary/events?" + query;
    auto response = execute_with_retry(operation, [&] {
        return http_.get(url, {{"Authorization", "Bearer " + access_token_}});
    });
    if (!response) return std::move(response).take_error();
    // Set before the status is judged, so it is filled for successes too. A transport error leaves
    // it as it was: after a good first page and a lost second one it still holds the first page's
    // status.
    if (failure) failure->status = response->status;
    if (!response->is_success()) return make_error(api_error("Calendar API error", *response));
    if (response->body_error) return make_error("Failed to parse events response: " + *response->body_error);
    auto page = parse_event_list(response->body);
    if (!page) return make_error("Failed to parse events response: " + page.error());
    return page;
}

// Follows `next_page_token` until a reply comes without one, repeating the same window and order
// on each request. An error on a later page discards the events collected so far.
Result<std::vector<CalendarEventResponse>> GoogleCalendarClient::fetch_upcoming_events(
    database::DateTimeUtc time_min, database::DateTimeUtc time_max, std::optional<int> max_results,
    ApiFailure* failure) const {
    std::vector<CalendarEventResponse> collected;
    std::optional<std::string> page_token;
    do {
        // The times must be encoded because they end in "+00:00", and a bare plus in a query is
        // commonly read as a space.
        std::string query = "timeMin=" + form_url_encode(format_rfc3339(time_min)) +
                            "&timeMax=" + form_url_encode(format_rfc3339(time_max)) +
                            "&singleEvents=true&orderBy=startTime";
        if (max_results) query += "&maxResults=" + std::to_string(*max_results);
        if (page_token) query += "&pageToken=" + form_url_encode(*page_token);
        auto page = get_events_page("fetch_upcoming_events", query, failure);
        if (!page) return std::move(page).take_error();
        if (page->items) {
            for (auto& item : *page->items) collected.push_back(std::move(item));
        }
        page_token = std::move(page->next_page_token);
    } while (page_token);
    LOG_INFO("Fetched {} upcoming calendar events", collected.size());
    return collected;
}

Result<std::pair<std::vector<CalendarEventResponse>, std::optional<std::string>>>
GoogleCalendarClient::get_incremental_events(const std::string& sync_token, ApiFailure* failure) const {
    auto page =
        get_events_page("get_incremental_events", "syncToken=" + form_url_encode(sync_token), failure);
    if (!page) return std::move(page).take_error();
    std::vector<CalendarEventResponse> items =
        page->items ? std::move(*page->items) : std::vector<CalendarEventResponse>{};
    // Logs whether a new sync token came, not the token itself.
    LOG_INFO("Fetched {} incremental events, new sync token: {}", items.size(),
             page->next_sync_token.has_value());
    return std::pair{std::move(items), std::move(page->next_sync_token)};
}

Result<GoogleUserProfile> GoogleCalendarClient::get_user_profile(ApiFailure* failure) const {
    const std::string url = options_.api_host + "/oauth2/v2/userinfo";
    auto response = execute_with_retry("get_user_profile", [&] {
        return http_.get(url, {{"Authorization", "Bearer " + access_token_}});
    });
    if (!response) return std::move(response).take_error();
    if (failure) failure->status = response->status;
    if (!response->is_success()) return make_error(api_error("UserInfo API error", *response));
    if (response->body_error)
        return make_error("Failed to parse user profile response: " + *response->body_error);
    auto profile = parse_user_profile(response->body);
    if (!profile) return make_error("Failed to parse user profile response: " + profile.error());
    // The address stays out of info-level logs.
    LOG_INFO("Fetched user profile");
    return profile;
}

}  // namespace tavelo::calendar
