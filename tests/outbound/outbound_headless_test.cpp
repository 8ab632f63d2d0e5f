// The outbound clients inside the real program: analytics commands through the dispatcher, and the
// crash-report session of one run, both against loopback fakes named by the deployment settings.
#include "support/headless_session.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <fstream>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {

using test::ScriptedHttpServer;
using namespace std::chrono_literals;

// A complete set of arguments for track_meeting_ended. The null total and the whole-number active
// duration are there for the conversion checks in the test.
Json meeting_args() {
    return Json{{"transcriptionProvider", "parakeet"},  {"transcriptionModel", "parakeet-tdt-0.6b-v3-int8"},
                {"summaryProvider", "openrouter"},      {"summaryModel", "some/model"},
                {"totalDurationSeconds", nullptr},      {"activeDurationSeconds", 3600},
                {"pauseDurationSeconds", 1.5},          {"microphoneDeviceType", "Wired"},
                {"systemAudioDeviceType", "Bluetooth"}, {"chunksProcessed", 42},
                {"transcriptSegmentsCount", 9},         {"hadFatalError", false}};
}

TEST(OutboundHeadless, AnalyticsCommandsAndTheCrashReportSession) {
    auto ok = [](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
        c.respond(200, "{}");
    };
    // Declared before the session, so both servers outlive the program that talks to them.
    ScriptedHttpServer capture(ok), sentry(ok);
    AppFolders folders;
    auto deployment = folders.root.path() / "deployment.json";
    // The temporary stream closes at the end of this statement, so the settings are fully written
    // before the session starts.
    std::ofstream(deployment) << Json{
        {"posthog_key", "phc_key"},
        {"posthog_host", capture.url("")},
        {"sentry_dsn", "http://pk@127.0.0.1:" + std::to_string(sentry.port()) +
                           "/3"}}.dump();
    HeadlessSession session(folders, {{"TAVELO_DEPLOYMENT", deployment.string()}});

    EXPECT_EQ(session.call("track_meeting_ended", meeting_args())["err"], "Analytics client not initialized");
    EXPECT_EQ(session.call("is_analytics_enabled")["ok"], false);
    EXPECT_TRUE(session.call("init_analytics")["ok"].is_null());
    EXPECT_EQ(session.call("is_analytics_enabled")["ok"], true);
    // Sent after init_analytics has succeeded, so an uninitialized client can't be the cause of
    // this error.
    Json missing = meeting_args();
    missing.erase("hadFatalError");
    EXPECT_EQ(
        session.call("track_meeting_ended", missing)["err"],
        "invalid args `hadFatalError` for command `track_meeting_ended`: command track_meeting_ended missing "
        "required key hadFatalError");
    // Has to come before the event, which is expected to carry this id.
    EXPECT_TRUE(session.call("set_analytics_distinct_id", {{"distinctId", "user-1"}})["ok"].is_null());
    EXPECT_TRUE(session.call("track_meeting_ended", meeting_args())["ok"].is_null());

    // Waits for the event to arrive, since the next line reads the first request and would have
    // nothing to index without one.
    ASSERT_TRUE(capture.wait_for_requests(1, 10s));
    Json event = Json::parse(capture.requests()[0].body)["batch"][0];
    EXPECT_EQ(event["event"], "meeting_ended");
    EXPECT_EQ(event["distinct_id"], "user-1");
    // Numbers arrive as text: the duration 3600 becomes "3600.0" and the count 42 becomes "42".
    // The null total is left out altogether.
    EXPECT_EQ(event["properties"]["active_duration_seconds"], "3600.0");
    EXPECT_EQ(event["properties"]["chunks_processed"], "42");
    EXPECT_FALSE(event["properties"].contains("total_duration_seconds"));
    EXPECT_TRUE(session.call("disable_analytics")["ok"].is_null());
    EXPECT_EQ(session.call("is_analytics_enabled")["ok"], false);

    // The run must be over before the crash-report requests are read, because the closing status
    // is sent at its end.
    EXPECT_EQ(session.finish(), 0);
    // One session per run: opened at start, closed as "exited" when the run ends.
    std::vector<std::string> statuses;
    for (const auto& r : sentry.requests()) {
        // The marker is ten characters long, so the value starts at at + 10 and runs to the next
        // quote: for "ok" that quote is at at + 12, giving a length of 2. Requests without a
        // session item or a status are skipped.
        auto at = r.body.find("\"status\":\"");
        if (r.body.find("{\"type\":\"session\"") != std::string::npos && at != std::string::npos)
            statuses.push_back(r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10));
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "exited"}));
}

}  // namespace
}  // namespace tavelo::testing
