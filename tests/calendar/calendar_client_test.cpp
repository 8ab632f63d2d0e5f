/*
 * Checks how GoogleCalendarClient builds requests, follows pages, retries and words its errors,
 * over real HTTP to a loopback server. Each test gives a FakeApi its list of answers, takes a
 * client pointed at that server, makes a call, and then compares both the result and the requests
 * the server recorded. The handler takes its answers from the script under a mutex, so the order
 * of the script is the order in which the client sees the replies.
 */
#include "calendar/calendar_client.h"

#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::calendar {
namespace {

using test::ScriptedHttpServer;

// Answers each request with the next scripted (status, body); the last one repeats. Status 0 stalls.
struct FakeApi {
    std::mutex mutex;
    // Must hold at least one answer, because the handler calls front() without checking for an
    // empty script.
    std::deque<std::pair<int, std::string>> script;
    // Declared after the mutex and the script so that it is constructed last and destroyed first;
    // its handler uses both of them.
    ScriptedHttpServer server{[this](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
        std::pair<int, std::string> next;
        {
            // The lock covers only the script, so a stalled answer does not keep another handler
            // waiting for the mutex.
            std::lock_guard lock(mutex);
            next = script.front();
            if (script.size() > 1) script.pop_front();
        }
        if (next.first == 0) {
            // Five times the client's total timeout of 300 ms, so the client gives up before this
            // handler returns without an answer.
            c.sleep(std::chrono::milliseconds(1500));
            return;
        }
        c.respond(next.first, next.second, {"Content-Type: application/json"});
    }};
    explicit FakeApi(std::deque<std::pair<int, std::string>> answers) : script(std::move(answers)) {}
    GoogleCalendarClient client() {
        CalendarClientOptions options{server.url("")};
        options.total_timeout = std::chrono::milliseconds(300);
        return GoogleCalendarClient("token-1", options);
    }
};

const database::DateTimeUtc kFrom = *database::DateTimeUtc::from_unix(1715929200);  // 2024-05-17T07:00:00Z
// 259200 seconds are three days, giving 2024-05-20T07:00:00.5Z; the half second makes the query
// show a fractional time next to the whole one of kFrom.
const database::DateTimeUtc kTo = *database::DateTimeUtc::from_unix(1715929200 + 259200, 500'000'000);

std::string event(const std::string& id) {
    return R"({"id":")" + id +
           R"(","start":{"dateTime":"2024-05-17T10:00:00Z"},"end":{"dateTime":"2024-05-17T11:00:00Z"}})";
}

TEST(CalendarClient, WindowQueryFollowsEveryPageInOrder) {
    // The token "p+2" holds a character that needs escaping, the second page has a token but no
    // items, and the last has no token, which ends the loop.
    FakeApi api({{200, R"({"items":[)" + event("a") + "," + event("b") +
                           R"(],"nextPageToken":"p+2","nextSyncToken":"ignored"})"},
                 {200, R"({"nextPageToken":"p3"})"},
                 {200, R"({"items":[)" + event("c") + "]}"}});
    auto events = api.client().fetch_upcoming_events(kFrom, kTo, 250);
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 3U);
    EXPECT_EQ((*events)[2].id, "c");
    const auto requests = api.server.requests();
    ASSERT_EQ(requests.size(), 3U);
    // The plus sign of the +00:00 offset has to be sent as %2B, since a bare plus in a query is
    // commonly read as a space.
    const std::string window =
        "/calendar/v3/calendars/primary/events?timeMin=2024-05-17T07%3A00%3A00%2B00%3A00"
        "&timeMax=2024-05-20T07%3A00%3A00.500%2B00%3A00&singleEvents=true&orderBy=startTime&maxResults=250";
    EXPECT_EQ(requests[0].target, window);
    // Later pages repeat the whole window and add only the token, so a page is never asked for
    // with different filters.
    EXPECT_EQ(requests[1].target, window + "&pageToken=p%2B2");
    EXPECT_EQ(requests[2].target, window + "&pageToken=p3");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");

    // Without a limit the parameter is left out altogether, and a reply with no items field counts
    // as success.
    FakeApi no_limit({{200, "{}"}});
    ASSERT_TRUE(no_limit.client().fetch_upcoming_events(kFrom, kTo, std::nullopt));
    EXPECT_EQ(no_limit.server.requests()[0].target.find("maxResults"), std::string::npos);
}

TEST(CalendarClient, RetryRule) {
    struct Case {
        std::deque<std::pair<int, std::string>> script;
        // The exact number of HTTP requests expected, the first attempt included.
        std::size_t requests;
        std::string error;  // empty: success
        // The status of the last answer as reported through ApiFailure; 0 when no answer arrived.
        long status;
    };
    const std::string ok = R"({"items":[)" + event("a") + "]}";
    // 429, 500, 503 and a timeout are tried up to three times, while 401, 410, 501 and an
    // unparsable 200 end after one request. When the attempts run out, the error carries the last
    // body: the replies "1", "2", "3" give an error ending in "3".
    const Case cases[] = {
        {{{401, "expired"}}, 1, "Calendar API error (401 Unauthorized): expired", 401},
        {{{501, "nope"}}, 1, "Calendar API error (501 Not Implemented): nope", 501},
        {{{410, "gone"}}, 1, "Calendar API error (410 Gone): gone", 410},
        {{{503, "1"}, {503, "2"}, {503, "3"}}, 3, "Calendar API error (503 Service Unavailable): 3", 503},
        {{{503, "1"}, {200, ok}}, 2, "", 200},
        {{{429, "1"}, {500, "2"}, {200, ok}}, 3, "", 200},
        {{{0, ""}}, 3, "fetch_upcoming_events: ", 0},
        {{{200, R"({"items":[{"id":"a","id":"b","start":{},"end":{}}]})"}},
         1,
         "Failed to parse events response: duplicate field `id`",
         200},
    };
    for (const auto& c : cases) {
        // A new server for each case starts its request count at zero.
        FakeApi api(c.script);
        ApiFailure failure;
        auto events = api.client().fetch_upcoming_events(kFrom, kTo, 250, &failure);
        EXPECT_TRUE(api.server.wait_for_requests(c.requests, std::chrono::seconds(5)));
        EXPECT_EQ(api.server.requests().size(), c.requests) << c.error;
        EXPECT_EQ(failure.status, c.status) << c.error;
        if (c.error.empty()) {
            ASSERT_TRUE(events) << events.error();
            EXPECT_EQ(events->size(), 1U);
        } else {
            ASSERT_FALSE(events);
            // Only the beginning is compared, because the text after "fetch_upcoming_events: "
            // comes from the transport.
            EXPECT_EQ(events.error().substr(0, c.error.size()), c.error);
        }
    }
}

TEST(CalendarClient, IncrementalReadsOnePageAndProfileIsStrict) {
    // The reply offers a further page, yet the single recorded request shows that the incremental
    // call does not follow it.
    FakeApi api({{200, R"({"items":[)" + event("a") + R"(],"nextPageToken":"more","nextSyncToken":"s2"})"}});
    auto changes = api.client().get_incremental_events("s/1");
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->first.size(), 1U);
    EXPECT_EQ(changes->second, "s2");
    ASSERT_EQ(api.server.requests().size(), 1U);
    EXPECT_EQ(api.server.requests()[0].target, "/calendar/v3/calendars/primary/events?syncToken=s%2F1");

    FakeApi profile({{200, R"({"id":"1","email":"u@example.com","verified_email":true})"}});
    auto user = profile.client().get_user_profile();
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->email, "u@example.com");
    EXPECT_EQ(profile.server.requests()[0].target, "/oauth2/v2/userinfo");

    // A profile without an email is a parse error even though the status is 200.
    FakeApi no_email({{200, R"({"id":"1"})"}});
    EXPECT_EQ(
        no_email.client().get_user_profile().error().rfind("Failed to parse user profile response: ", 0), 0U);
    FakeApi denied({{403, "forbidden"}});
    EXPECT_EQ(denied.client().get_user_profile().error(), "UserInfo API error (403 Forbidden): forbidden");
}

}  // namespace
}  // namespace tavelo::calendar
