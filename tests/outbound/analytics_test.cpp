/*
 * Runs the process-wide analytics client through its life against a loopback HTTP server: refused
 * before set-up, sending, identified, re-initialised and disabled. The suite set-up starts the
 * server and writes its address into a settings file, which must be in place before
 * init_analytics. Sent events are read back by flattening the batches the server recorded. That
 * record is never cleared, so event indexes run on from 0 to 2 and the steps of the main test
 * can't be reordered. A separate test checks how property values become text.
 */
#include "app/outbound/analytics.h"

#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using tavelo::util::Json;

namespace tavelo::app::analytics {
namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;
using namespace std::chrono_literals;

// Analytics state is process-wide (set up once), so this program owns one fake capture endpoint.
class AnalyticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Started first, because its URL goes into the settings file. The process id in the file
        // name keeps parallel runs apart.
        server_ =
            new ScriptedHttpServer([](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
                c.respond(200, R"({"status":1})");
            });
        settings_ = fs::temp_directory_path() / ("tavelo-analytics-" + std::to_string(::getpid()) + ".json");
        std::ofstream(settings_)
            << Json{{"posthog_key", "phc_testkey"}, {"posthog_host", server_->url("")}}.dump();
        ::setenv("TAVELO_DEPLOYMENT", settings_.c_str(), 1);  // read once, before any thread needs it
    }
    static void TearDownTestSuite() {
        delete server_;
        fs::remove(settings_);
    }

    // Events received so far, in order.
    static std::vector<Json> events() {
        // One request can carry several events, so positions in this list count events, not
        // requests.
        std::vector<Json> out;
        for (const auto& r : server_->requests()) {
            EXPECT_EQ(r.target, "/batch/");
            Json body = Json::parse(r.body);
            EXPECT_EQ(body["api_key"], "phc_testkey");
            for (auto& e : body["batch"]) out.push_back(e);
        }
        return out;
    }
    static Json wait_for_event(std::size_t index) {
        // Polls for about 5 seconds (500 times 10 ms), since sending happens in the background. On
        // timeout the result is null, which callers can test or let fail in a comparison.
        for (int i = 0; i < 500; ++i) {
            auto all = events();
            if (all.size() > index) return all[index];
            std::this_thread::sleep_for(10ms);
        }
        return nullptr;
    }

    // Leaves the total duration unset, so the event has these 11 figures plus version and
    // timestamp: 13 properties.
    static MeetingEndedFigures figures() {
        MeetingEndedFigures f;
        f.transcription_provider = "localWhisper";
        f.transcription_model = "small";
        f.summary_provider = "default";
        f.summary_model = "deepseek/deepseek-chat-v3-0324";
        f.active_duration_seconds = 12.5;
        f.pause_duration_seconds = 0;
        f.microphone_device_type = "Wired";
        f.system_audio_device_type = "Bluetooth";
        f.chunks_processed = 42;
        f.transcript_segments_count = 7;
        f.had_fatal_error = true;
        return f;
    }

    static ScriptedHttpServer* server_;
    static fs::path settings_;
};
ScriptedHttpServer* AnalyticsTest::server_ = nullptr;
fs::path AnalyticsTest::settings_;

TEST_F(AnalyticsTest, OffUntilInitialisedThenSendsMeetingEnded) {
    // Must come before the first init_analytics, as the state outlives a single test.
    EXPECT_FALSE(is_analytics_enabled());
    EXPECT_EQ(set_analytics_distinct_id("user").error(), "Analytics client not initialized");
    EXPECT_EQ(track_meeting_ended(figures()).error(), "Analytics client not initialized");

    init_analytics();
    EXPECT_TRUE(is_analytics_enabled());
    ASSERT_TRUE(track_meeting_ended(figures()));  // no id yet, no total duration
    Json first = wait_for_event(0);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["event"], "meeting_ended");
    EXPECT_EQ(first["distinct_id"], "anonymous");
    std::vector<std::string> keys;
    // Keys are collected in the order sent and compared as a list, so reordering the properties
    // fails as well. Numbers and flags must arrive as strings.
    for (const auto& [key, value] : first["properties"].items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "transcription_provider", "transcription_model", "summary_provider", "summary_model",
                        "active_duration_seconds", "pause_duration_seconds", "microphone_device_type",
                        "system_audio_device_type", "chunks_processed", "transcript_segments_count",
                        "had_fatal_error", "app_version", "timestamp"}));
    const Json& p = first["properties"];
    EXPECT_EQ(p["active_duration_seconds"], "12.5");
    // A whole number held in a floating-point field keeps its decimal part, while the integer
    // count below has none.
    EXPECT_EQ(p["pause_duration_seconds"], "0.0");
    EXPECT_EQ(p["chunks_processed"], "42");
    EXPECT_EQ(p["had_fatal_error"], "true");
    EXPECT_EQ(p["app_version"], "1.1.1");
    EXPECT_TRUE(p["timestamp"].get<std::string>().ends_with("+00:00"));

    // A full id is used for events; re-initialising forgets it.
    const std::string long_id(30, 'u');
    // Thirty characters, so an id shortened on its way to the event would show.
    ASSERT_TRUE(set_analytics_distinct_id(long_id));
    auto with_total = figures();
    with_total.total_duration_seconds = 3600.0;
    ASSERT_TRUE(track_meeting_ended(with_total));
    Json second = wait_for_event(1);
    EXPECT_EQ(second["distinct_id"], long_id);
    EXPECT_EQ(second["properties"]["total_duration_seconds"], "3600.0");
    // The 13 properties from before plus the total duration.
    EXPECT_EQ(second["properties"].size(), 14u);

    init_analytics();
    ASSERT_TRUE(track_meeting_ended(figures()));
    EXPECT_EQ(wait_for_event(2)["distinct_id"], "anonymous");

    // Disabled: refused, and nothing more reaches the service.
    disable_analytics();
    EXPECT_FALSE(is_analytics_enabled());
    EXPECT_EQ(track_meeting_ended(figures()).error(), "Analytics client not initialized");
    // An event that must not come can't be polled for, so the test waits before counting.
    std::this_thread::sleep_for(1500ms);  // longer than the batch window
    EXPECT_EQ(events().size(), 3u);
}

TEST(AnalyticsProperties, ValuesBecomeText) {
    // A string is passed on without JSON quotes; other values use their compact JSON text, so null
    // becomes the word null and an object keeps its braces.
    EXPECT_EQ(property_text(Json("Wired")), "Wired");
    EXPECT_EQ(property_text(Json(42u)), "42");
    EXPECT_EQ(property_text(Json(-3)), "-3");
    EXPECT_EQ(property_text(Json(12.5)), "12.5");
    EXPECT_EQ(property_text(Json(3600.0)), "3600.0");
    EXPECT_EQ(property_text(Json(false)), "false");
    EXPECT_EQ(property_text(Json(nullptr)), "null");
    EXPECT_EQ(property_text(Json::parse(R"({"a":[1,2]})")), R"({"a":[1,2]})");
}

}  // namespace
}  // namespace tavelo::app::analytics
