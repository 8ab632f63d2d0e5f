/*
 * Runs perform_sync and SyncManager against a loopback server and a test database. The fixture
 * fills a SyncContext with the database, an OAuthManager, the API address and an emit hook, and
 * stores tokens; a test then scripts the server's answers, runs a sync and looks at the rows, the
 * emitted events and the requested paths. perform_sync returns either a count or a SyncFailure,
 * and SyncManager repeats it and acts on failures. Answers and paths are shared with the server
 * under one mutex, emitted names with the manager's task under another.
 */
#include "calendar/calendar_sync.h"

#include "database/repositories/calendar_event_repository.h"
#include "support/scripted_http_server.h"
#include "tests/database/db_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::calendar {
namespace {

using test::ScriptedHttpServer;

std::string iso_in(std::int64_t seconds) {
    return format_rfc3339(
        *database::DateTimeUtc::from_unix(database::DateTimeUtc::now().unix_seconds() + seconds));
}

// The extra text is pasted in as raw JSON after the end time, so it must be empty or begin with a
// comma.
std::string timed(const std::string& id, std::int64_t start_in, std::int64_t end_in,
                  const std::string& extra) {
    return R"({"id":")" + id + R"(","start":{"dateTime":")" + iso_in(start_in) + R"("},"end":{"dateTime":")" +
           iso_in(end_in) + R"("})" + extra + "}";
}

// More than one attendee but no link: enough by itself for an event to count as a meeting.
const std::string kTwoAttendees = R"(,"attendees":[{"email":"a@x"},{"email":"b@x"}])";
const std::string kMeet = R"(,"summary":"Interview","hangoutLink":"https://meet.example/abc")";

// Google's token endpoint and Calendar API in one loopback server; each answer is scripted by path.
struct FakeGoogle {
    // Guards the fields below down to the paths; tests take it too, because the server is already
    // running when they change the script.
    std::mutex mutex;
    std::string events_body;
    std::vector<int> api_statuses;                           // consumed first, then 200 with `events_body`
    int incremental_status = 410;                            // answer to a request with a sync token
    std::vector<std::pair<int, std::string>> token_answers;  // consumed; then a fresh token
    // Every request in order of arrival, without its query except for a "?sync" mark that tells an
    // incremental request from a full one.
    std::vector<std::string> paths;
    ScriptedHttpServer server{[this](const ScriptedHttpServer::Request& request,
                                     ScriptedHttpServer::Connection& c) {
        std::unique_lock lock(mutex);
        paths.push_back(request.target.substr(0, request.target.find('?')) +
                        (request.target.find("syncToken=") != std::string::npos ? "?sync" : ""));
        if (request.target.rfind("/token", 0) == 0) {
            if (!token_answers.empty()) {
                // Copies the answer, so erasing the front element does not touch the values still
                // to be sent.
                auto [status, body] = token_answers.front();
                token_answers.erase(token_answers.begin());
                c.respond(status, body);
                return;
            }
            c.respond(200, R"({"access_token":"fresh","token_type":"Bearer","expires_in":3600})");
            return;
        }
        // Handled before the scripted statuses, so an incremental request never uses up one of
        // them.
        if (request.target.find("syncToken=") != std::string::npos) {
            // The item in the 200 answer has no start or end, which makes the page unreadable for
            // the client.
            c.respond(incremental_status,
                      incremental_status == 200 ? R"({"items":[{"id":"gone","status":"cancelled"}]})" : "{}");
            return;
        }
        if (!api_statuses.empty()) {
            const int status = api_statuses.front();
            api_statuses.erase(api_statuses.begin());
            c.respond(status, status == 200 ? events_body : "error " + std::to_string(status));
            return;
        }
        c.respond(200, events_body);
    }};
    // Rebuilds the body under the lock, so no request can be answered with half a list.
    void set_events(const std::vector<std::string>& events) {
        std::lock_guard lock(mutex);
        events_body = R"({"items":[)";
        for (std::size_t i = 0; i < events.size(); ++i) events_body += (i ? "," : "") + events[i];
        events_body += "]}";
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return paths;
    }
};

struct SyncTest : ::testing::Test {
    database::testing::TestDatabase database;
    FakeGoogle google;
    std::mutex events_mutex;
    std::vector<std::string> emitted;
    SyncContext context;

    // Also called in the middle of a test to put the OAuth manager and the tokens back to a known
    // state.
    void SetUp() override {
        OAuthConfig config;
        config.client_id = "id";
        config.client_secret = "secret";
        config.auth_url = google.server.url("/auth");
        config.token_url = google.server.url("/token");
        context.db = database.db.get();
        context.oauth = std::make_shared<OAuthManager>(config);
        context.api.api_host = google.server.url("");
        context.api.total_timeout = std::chrono::milliseconds(2000);
        // May be called from the manager's task while the test reads the list, hence the mutex.
        context.emit = [this](std::string_view name) {
            std::lock_guard lock(events_mutex);
            emitted.emplace_back(name);
        };
        store_tokens(3600);
    }
    // The lifetime decides the path of the next sync: with 3600 seconds left the stored token is
    // used as it is, with 60 left it is refreshed first.
    void store_tokens(std::int64_t expires_in) {
        auto at = database::DateTimeUtc::from_unix(database::DateTimeUtc::now().unix_seconds() + expires_in);
        ASSERT_TRUE(
            database::CalendarEventRepository::store_oauth_tokens(*database.db, "stored", "refresh-1", *at));
    }
    // The range runs from 1970 to 2096, so every stored event is included, and the ids come back
    // in order of start time.
    std::vector<std::string> stored_ids() {
        auto rows = database::CalendarEventRepository::get_events_starting_within(
            *database.db, *database::DateTimeUtc::from_unix(0),
            *database::DateTimeUtc::from_unix(4'000'000'000));
        std::vector<std::string> ids;
        for (const auto& row : *rows) ids.push_back(row.id);
        return ids;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(events_mutex);
        return emitted;
    }
    bool connected() { return *database::CalendarEventRepository::is_connected(*database.db); }
};

TEST_F(SyncTest, StoresMeetingsOfTheWindowAndForgetsRemovedOnes) {
    // Four of the eight are kept: "meet" has a link, "two" has two attendees, "phone" has
    // conference data, and "running" began ten minutes ago but has not ended. Of the rest, "alone"
    // has one attendee and no conference, "ended" finished a second ago, "allday" has dates
    // without times, and "broken" has times that cannot be parsed and must not fail the whole
    // sync.
    google.set_events({
        timed("meet", 3600, 7200, kMeet),
        timed("two", 7200, 9000, kTwoAttendees),
        timed(
            "phone", 3600, 7200,
            R"(,"attendees":[{"email":"a@x"}],"conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:1"}]})"),
        timed("alone", 3600, 7200, R"(,"attendees":[{"email":"a@x"}])"),
        timed("ended", -7200, -1, kMeet),
        timed("running", -600, 600, kMeet),
        R"({"id":"allday","start":{"date":"2030-01-01"},"end":{"date":"2030-01-02"},"hangoutLink":"https://m"})",
        R"({"id":"broken","start":{"dateTime":"yesterday"},"end":{"dateTime":"today"},"hangoutLink":"https://m"})",
    });
    // The hook after the sync (the reminders' look) finds what it stored.
    std::vector<std::string> stored_at_hook;
    context.synced = [&] { stored_at_hook = stored_ids(); };
    auto outcome = perform_sync(context);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(outcome)) << std::get<SyncFailure>(outcome).message;
    // Counts the events stored, not the eight received.
    EXPECT_EQ(std::get<std::size_t>(outcome), 4U);
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"running", "meet", "phone", "two"}));
    EXPECT_EQ(stored_at_hook, stored_ids());
    auto meet = *database::CalendarEventRepository::get_event(*database.db, "meet");
    EXPECT_EQ(meet->title, "Interview");
    EXPECT_EQ(meet->meeting_link, "https://meet.example/abc");
    auto two = *database::CalendarEventRepository::get_event(*database.db, "two");
    EXPECT_EQ(two->title, "(No title)");
    EXPECT_FALSE(two->meeting_link);
    // A telephone entry is enough to keep the event, but its tel: address is not offered as a
    // meeting link.
    EXPECT_FALSE((*database::CalendarEventRepository::get_event(*database.db, "phone"))->meeting_link);
    EXPECT_EQ(events(), (std::vector<std::string>{"calendar-events-updated"}));
    // Tokens live in the credential store, not in the table.
    EXPECT_EQ(database.credentials->items().at("access_token"), "stored");
    EXPECT_EQ(database.scalar("SELECT access_token FROM calendar_sync_state"), "NULL");

    database.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-1', 'Interview', 't', 't')");
    auto linked = database::CalendarEventRepository::link_event_to_meeting(*database.db, "meet", "m-1");
    ASSERT_TRUE(linked && *linked) << (linked ? "" : linked.error());
    // The second sync returns only "meet", so the other three rows must go, while the link to the
    // meeting, which the calendar knows nothing about, must stay.
    google.set_events({timed("meet", 3600, 7200, kMeet)});
    ASSERT_TRUE(std::holds_alternative<std::size_t>(perform_sync(context)));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"meet"}));
    EXPECT_EQ((*database::CalendarEventRepository::get_event(*database.db, "meet"))->meeting_id, "m-1");
}

// Covers the two ways an incremental request can be useless: status 410, and a 200 whose page
// cannot be parsed.
TEST_F(SyncTest, ExpiredOrUnreadableIncrementalPageFallsBackToAFullFetch) {
    for (const int status : {410, 200}) {
        SCOPED_TRACE(status);
        {
            std::lock_guard lock(google.mutex);
            google.incremental_status = status;
            google.paths.clear();
        }
        // With a stored sync token the next sync begins with an incremental request.
        ASSERT_TRUE(
            database::CalendarEventRepository::update_sync_state(*database.db, std::string("old"), true));
        google.set_events({timed("meet", 3600, 7200, kMeet)});
        auto outcome = perform_sync(context);
        ASSERT_TRUE(std::holds_alternative<std::size_t>(outcome)) << std::get<SyncFailure>(outcome).message;
        EXPECT_EQ(stored_ids(), (std::vector<std::string>{"meet"}));
        // One incremental attempt and one full fetch, with no retry of the first.
        EXPECT_EQ(google.seen(), (std::vector<std::string>{"/calendar/v3/calendars/primary/events?sync",
                                                           "/calendar/v3/calendars/primary/events"}));
        // The full reply carries no new sync token, and the old one must not remain, or the next
        // sync would try it again.
        EXPECT_EQ(database.scalar("SELECT sync_token FROM calendar_sync_state"), "NULL");
    }
}

// Signing out costs the user a new consent, so a failure that may pass must not be reported as
// one.
TEST_F(SyncTest, OnlyARevokedGrantOrAPersistent401SignsOut) {
    struct Case {
        std::string name;
        std::int64_t expires_in;
        std::vector<std::pair<int, std::string>> token_answers;
        std::vector<int> api_statuses;
        bool ok;
        bool signed_out;
    };
    // With {401} the stored token is refused, a refresh supplies "fresh" and the next request gets
    // 200. With {401, 401} the fresh token is refused as well, which means sign-out. Three 503
    // answers use up the attempts of a single sync, and 501 fails at once, both without a
    // sign-out.
    const Case cases[] = {
        {"invalid_grant", 60, {{400, R"({"error":"invalid_grant"})"}}, {}, false, true},
        {"token endpoint down", 60, {{503, ""}}, {}, false, false},
        {"token endpoint unreachable", 60, {{0, ""}}, {}, false, false},
        {"401 then fine after refresh", 3600, {}, {401}, true, false},
        {"401 after a fresh refresh", 3600, {}, {401, 401}, false, true},
        {"503 three times", 3600, {}, {503, 503, 503}, false, false},
        {"503 then 200", 3600, {}, {503}, true, false},
        {"501", 3600, {}, {501}, false, false},
    };
    google.set_events({timed("meet", 3600, 7200, kMeet)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_tokens(c.expires_in);
        {
            std::lock_guard lock(google.mutex);
            // Assigning both lists also discards whatever the previous case left unused.
            google.token_answers = c.token_answers;
            google.api_statuses = c.api_statuses;
        }
        // Status 0 is only a marker here: the fake never sends it, because this case goes to
        // another address.
        if (c.token_answers.size() == 1 && c.token_answers[0].first == 0) {
            // An unreachable token endpoint: a transport error.
            OAuthConfig config;
            config.client_id = "id";
            config.auth_url = google.server.url("/auth");
            // Relies on nothing listening on port 9 of the loopback address, so the connection
            // itself fails.
            config.token_url = "http://127.0.0.1:9/token";
            context.oauth = std::make_shared<OAuthManager>(config);
        }
        auto outcome = perform_sync(context);
        EXPECT_EQ(std::holds_alternative<std::size_t>(outcome), c.ok);
        if (!c.ok) {
            EXPECT_EQ(std::get<SyncFailure>(outcome).signed_out, c.signed_out);
        }
        // perform_sync itself never clears tokens; the task does on a sign-out.
        EXPECT_TRUE(connected());
        // Restores the OAuth manager that the unreachable case replaced and stores usable tokens
        // for the next round.
        SetUp();
    }
}

// The manager allows three failed runs in a row before it stops by itself, whereas a sign-out ends
// it at the first run.
TEST_F(SyncTest, TaskStopsOnceAfterThreeTransientFailuresAndEndsOnSignOut) {
    google.set_events({timed("meet", 3600, 7200, kMeet)});
    {
        std::lock_guard lock(google.mutex);
        // The first run succeeds; one failed run, a success that resets the count, then three failed runs.
        google.api_statuses = {200, 503, 503, 503, 200};
        // A failed run takes three 503 answers, so nine of them make three runs. All 14 answers
        // are used: 1 for the first success, 3 for a failure, 1 for the success that resets the
        // count, and 9 for the final failures.
        google.api_statuses.insert(google.api_statuses.end(), 9, 503);
    }
    SyncManager manager;
    manager.start(context, std::chrono::milliseconds(20));
    const auto stopped = [&] {
        const auto seen = events();
        return std::find(seen.begin(), seen.end(), "calendar-sync-stopped") != seen.end();
    };
    // Ends as soon as the stop event is seen; about ten seconds is only the limit against a hang.
    for (int i = 0; i < 1000 && !stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager.stop();
    auto seen = events();
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.front(), "calendar-events-updated");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "calendar-sync-stopped"), 1);
    // Being last shows that no further sync ran after the manager gave up.
    EXPECT_EQ(seen.back(), "calendar-sync-stopped");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "calendar-events-updated"), 2);
    {
        std::lock_guard lock(google.mutex);
        EXPECT_TRUE(google.api_statuses.empty());  // without the reset it stops three answers early
    }
    EXPECT_TRUE(connected());  // transient failures keep the sign-in

    {
        std::lock_guard lock(google.mutex);
        // The first 401 leads to a refresh and the second refuses the fresh token, so the very
        // first run ends in a sign-out.
        google.api_statuses = {401, 401};
    }
    {
        std::lock_guard lock(events_mutex);
        // The events of the first part would otherwise end the wait below at once.
        emitted.clear();
    }
    // The same manager can be started again after a stop, and its failure count must not carry
    // over.
    manager.start(context, std::chrono::milliseconds(20));
    for (int i = 0; i < 500 && events().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager.stop();
    EXPECT_EQ(events(), (std::vector<std::string>{"calendar-sync-stopped"}));
    // Clearing the tokens is the manager's part, since perform_sync only reports the sign-out.
    EXPECT_FALSE(connected());
    EXPECT_TRUE(database.credentials->items().empty());
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"meet"}));  // the events stay
}

}  // namespace
}  // namespace tavelo::calendar
