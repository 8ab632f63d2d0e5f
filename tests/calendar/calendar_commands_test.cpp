// The connection flow through the real dispatcher against a loopback fake Google; the test is the browser.
#include "calendar/calendar_commands.h"

#include "database/repositories/calendar_event_repository.h"
#include "support/command_harness.h"
#include "support/scripted_http_server.h"
#include "tests/database/db_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::calendar {
namespace {

using test::ScriptedHttpServer;

// Binds to port 0 on loopback, which makes the system choose a free port, and reads the choice
// back with getsockname. The socket is closed before returning so that the code under test can
// bind the same number.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The socket address holds the port in network byte order.
    return ntohs(address.sin_port);
}

// Returns the value still percent-encoded. The parameter must be present and must not be the first
// one, since the search includes the leading ampersand; the 2 added to the name length skips that
// ampersand and the equals sign. For the last parameter the end search gives npos, and substr then
// simply runs to the end of the URL.
std::string query_value(const std::string& url, const std::string& name) {
    const auto at = url.find("&" + name + "=");
    const auto start = at + name.size() + 2;
    return url.substr(start, url.find('&', start) - start);
}

// Times are relative to now because the code under test works with upcoming events; fixed dates
// would fall into the past.
std::string iso_in(std::int64_t seconds) {
    return format_rfc3339(
        *database::DateTimeUtc::from_unix(database::DateTimeUtc::now().unix_seconds() + seconds));
}

// An event of one hour that starts the given number of seconds from now, with a title and a link
// made from its id.
std::string meeting(const std::string& id, std::int64_t start_in) {
    return R"({"id":")" + id + R"(","summary":"Interview )" + id + R"(","start":{"dateTime":")" +
           iso_in(start_in) + R"("},"end":{"dateTime":")" + iso_in(start_in + 3600) +
           R"("},"hangoutLink":"https://meet.example/)" + id + R"("})";
}

// Plays the token endpoint, the user profile, the revocation endpoint and the calendar in one
// server, chosen by path. The sign-in page needs no answer here, as the tests only read its URL as
// text.
struct FakeGoogle {
    // Guards events and revoked, which the handler uses while a test may be changing them.
    std::mutex mutex;
    std::vector<std::string> events{meeting("a", 3600), meeting("b", 7200)};
    std::vector<ScriptedHttpServer::Request> revoked;
    ScriptedHttpServer server{[this](const ScriptedHttpServer::Request& request,
                                     ScriptedHttpServer::Connection& c) {
        std::lock_guard lock(mutex);
        // Without a question mark find returns npos, so the whole target is the path.
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == "/token") {
            c.respond(
                200,
                R"({"access_token":"access-1","token_type":"Bearer","expires_in":3599,"refresh_token":"refresh-1"})");
        } else if (path == "/oauth2/v2/userinfo") {
            c.respond(200, R"({"id":"42","email":"user@example.com","verified_email":true})");
        } else if (path == "/revoke") {
            // Keeps the request so that a test can check which token was revoked.
            revoked.push_back(request);
            c.respond(200, "");
        } else if (path == "/calendar/v3/calendars/primary/events") {
            std::string body = R"({"items":[)";
            for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i];
            c.respond(200, body + "]}");
        } else {
            c.respond(404, "");
        }
    }};
};

// Registers the real calendar commands in a harness and points every address in their state at
// FakeGoogle. Each test gets its own database, server and callback port.
struct CalendarCommands : ::testing::Test {
    database::testing::TestDatabase database;
    FakeGoogle google;
    testing::CommandHarness harness{register_calendar_commands};
    std::shared_ptr<CalendarState> state = std::make_shared<CalendarState>();
    int reminder_starts = 0;

    void SetUp() override {
        // The same port goes into the redirect address and the callback server's options; if they
        // differed, the browser would knock where nobody listens.
        const auto port = free_port();
        OAuthConfig config;
        config.client_id = "client";
        config.client_secret = "secret";
        config.auth_url = google.server.url("/auth");
        config.token_url = google.server.url("/token");
        config.redirect_uri = "http://localhost:" + std::to_string(port) + "/google-callback";
        state->oauth = std::make_shared<OAuthManager>(config);
        state->api.api_host = google.server.url("");
        state->revoke_url = google.server.url("/revoke");
        state->callback = CallbackServerOptions{port, std::chrono::seconds(30)};
        state->sync_interval = std::chrono::hours(1);  // the test asks for each further sync
        // Stands in for the start of the reminders, so a test can tell how often a connection was
        // completed.
        state->on_connected = [this](AppHandle&) { ++reminder_starts; };
        harness.app().managed().manage<CalendarState>(state);
        harness.app().managed().manage<database::AppState>(
            std::make_shared<database::AppState>(database::AppState{*database.db}));
    }

    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : harness.take_events()) names.push_back(event.name);
        return names;
    }
    // Waits for an event by name, keeping the others; a bound against a hang only.
    std::vector<testing::EmittedEvent> seen;
    // Gives up after 1000 rounds of 10 ms, about ten seconds. Taking events removes them from the
    // harness, so they are collected in seen, and a later call still finds an event that arrived
    // during an earlier wait.
    bool wait_for(const std::string& name) {
        for (int i = 0; i < 1000; ++i) {
            for (auto& event : harness.take_events()) seen.push_back(std::move(event));
            if (std::any_of(seen.begin(), seen.end(), [&](const auto& e) { return e.name == name; }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The browser after consent: follows the redirect address the URL named.
    int browse_callback(const std::string& url, const std::string& query) {
        const std::string redirect =
            query_value(url, "redirect_uri");  // http%3A%2F%2Flocalhost%3A<port>%2Fgoogle-callback
        // The last encoded colon is the one before the port, as the first belongs to the scheme.
        // From "http%3A%2F%2Flocalhost%3A5000%2Fgoogle-callback" the text between it and the next
        // %2F is "5000".
        const auto port_at = redirect.rfind("%3A") + 3;
        const std::string port = redirect.substr(port_at, redirect.find("%2F", port_at) - port_at);
        // Connects to the IPv4 loopback address directly but sends the Host header a browser would
        // send for the localhost address.
        httplib::Client browser("127.0.0.1", std::stoi(port));
        auto answer = browser.Get("/google-callback?" + query, {{"Host", "localhost:" + port}});
        // -1 marks a request that got no HTTP answer, which no real status can be confused with.
        return answer ? answer->status : -1;
    }
};

// Follows one account through its whole life, each step building on what the one before left in
// the database and the credential store.
TEST_F(CalendarCommands, ConnectSyncListAndDisconnect) {
    EXPECT_EQ(harness.call("google_calendar_is_connected").value, false);
    auto connect = harness.call("google_calendar_connect");
    ASSERT_TRUE(connect.ok) << connect.value;
    const std::string url = connect.value.get<std::string>();
    EXPECT_EQ(url.rfind(google.server.url("/auth?"), 0), 0U);
    const std::string state_value = query_value(url, "state");

    // A wrong state is turned away without using up the attempt: the right state still succeeds on
    // the next line.
    EXPECT_EQ(browse_callback(url, "code=c&state=wrong"), 404);
    EXPECT_EQ(browse_callback(url, "code=4%2F0Ab&state=" + state_value), 200);
    // Both events are awaited before the stored results are read, because the browser's answer
    // alone does not show that the first sync is done.
    ASSERT_TRUE(wait_for("google-calendar-connected"));
    ASSERT_TRUE(wait_for("calendar-events-updated"));
    // The search cannot fail here, since wait_for has just found this event in the same list.
    const auto connected = std::find_if(seen.begin(), seen.end(),
                                        [](const auto& e) { return e.name == "google-calendar-connected"; });
    EXPECT_EQ(connected->payload, Json::parse(R"({"email":"user@example.com"})"));
    EXPECT_EQ(reminder_starts, 1);
    EXPECT_EQ(harness.call("google_calendar_is_connected").value, true);
    // Tokens in the credential store only.
    EXPECT_EQ(database.credentials->items().at("refresh_token"), "refresh-1");
    // COALESCE gives NULL only when both columns are NULL, so one query covers both tokens.
    EXPECT_EQ(database.scalar("SELECT COALESCE(access_token, refresh_token) FROM calendar_sync_state"),
              "NULL");

    auto upcoming = harness.call("google_calendar_get_upcoming_events");
    ASSERT_TRUE(upcoming.ok) << upcoming.value;
    ASSERT_EQ(upcoming.value.size(), 2U);
    EXPECT_EQ(upcoming.value[0]["id"], "a");
    EXPECT_EQ(upcoming.value[1]["meeting_link"], "https://meet.example/b");

    // The link made next needs a meeting to point at.
    database.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-1', 'Interview', 't', 't')");
    EXPECT_EQ(
        harness.call("google_calendar_link_event_to_meeting", {{"eventId", "b"}, {"meetingId", "m-1"}}).value,
        true);
    // An unknown event id is reported as false, not as an error; reading such an event gives null
    // in the same way.
    EXPECT_EQ(harness.call("google_calendar_link_event_to_meeting", {{"eventId", "zz"}, {"meetingId", "m-1"}})
                  .value,
              false);
    EXPECT_EQ(harness.call("google_calendar_get_event", {{"eventId", "b"}}).value["meeting_id"], "m-1");
    EXPECT_TRUE(harness.call("google_calendar_get_event", {{"eventId", "zz"}}).value.is_null());

    {
        // The server's handler reads this list from its own side, so it is replaced under the
        // mutex.
        std::lock_guard lock(google.mutex);
        google.events = {meeting("b", 7200)};
    }
    // The calendar now lacks event "a", so the sync has to drop its row. Event "b" comes back
    // without any meeting id, and its local link must survive the update.
    ASSERT_TRUE(harness.call("google_calendar_sync_now").ok);
    upcoming = harness.call("google_calendar_get_upcoming_events");
    ASSERT_EQ(upcoming.value.size(), 1U);
    EXPECT_EQ(upcoming.value[0]["meeting_id"], "m-1");

    auto disconnect = harness.call("google_calendar_disconnect");
    ASSERT_TRUE(disconnect.ok) << disconnect.value;
    ASSERT_EQ(google.revoked.size(), 1U);
    // It is the refresh token that is revoked, sent as a form body.
    EXPECT_EQ(google.revoked[0].body, "token=refresh-1");
    EXPECT_EQ(harness.call("google_calendar_is_connected").value, false);
    EXPECT_TRUE(database.credentials->items().empty());
    // After a disconnect the list is an empty array and not a failure, whereas a sync reports the
    // missing tokens.
    EXPECT_EQ(harness.call("google_calendar_get_upcoming_events").value, Json::array());
    EXPECT_EQ(harness.call("google_calendar_sync_now").value,
              "Sync failed: No OAuth tokens found in database");
}

TEST_F(CalendarCommands, DeniedOrStaleCallbacksStoreNothing) {
    // No connect has been called yet, so there is no stored state to compare with and the code is
    // never exchanged.
    EXPECT_EQ(harness.call("google_calendar_handle_callback", {{"code", "c"}, {"state", "s"}}).value,
              "Failed to exchange code: No CSRF state found");
    auto first = harness.call("google_calendar_connect").value.get<std::string>();
    // A second connect replaces the first server and its state.
    auto second = harness.call("google_calendar_connect").value.get<std::string>();
    // Both URLs carry the same port, so the old state does reach the second server and is refused
    // there.
    EXPECT_EQ(browse_callback(second, "code=c&state=" + query_value(first, "state")), 404);
    // A refusal with the right state is a valid end of the flow and gets 200, but it must not lead
    // to a sign-in.
    EXPECT_EQ(browse_callback(second, "error=access_denied&state=" + query_value(second, "state")), 200);
    // Something that should not happen cannot be waited for, so this leaves a moment for any late
    // work to show up before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(harness.call("google_calendar_is_connected").value, false);
    EXPECT_TRUE(database.credentials->items().empty());
    EXPECT_EQ(reminder_starts, 0);
}

// Leaves the client id at its default while the endpoints are set, so the missing id is what makes
// connect fail.
TEST_F(CalendarCommands, WithoutAClientIdConnectFailsAndListensNowhere) {
    OAuthConfig unconfigured;
    unconfigured.auth_url = google.server.url("/auth");
    unconfigured.token_url = google.server.url("/token");
    state->oauth = std::make_shared<OAuthManager>(unconfigured);
    EXPECT_EQ(harness.call("google_calendar_connect").value,
              "Failed to generate auth URL: Google sign-in is not configured for this installation");
    // Binding the callback port succeeds only if the failed connect left no server on it.
    httplib::Server probe;
    EXPECT_TRUE(probe.bind_to_port("127.0.0.1", state->callback.port));
}

// The squatter holds the port until the test ends. Only the start of the message is compared, as
// the reason after it can vary.
TEST_F(CalendarCommands, PortTakenIsAClearError) {
    httplib::Server squatter;
    ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", state->callback.port));
    auto connect = harness.call("google_calendar_connect");
    EXPECT_FALSE(connect.ok);
    EXPECT_EQ(connect.value.get<std::string>().rfind("Failed to start callback server: ", 0), 0U)
        << connect.value;
}

}  // namespace
}  // namespace tavelo::calendar
