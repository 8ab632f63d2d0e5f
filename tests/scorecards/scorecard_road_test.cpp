// The meeting page's scorecard road through `tavelo --headless`, the gateway pointed at a loopback fake.
#include "fake_chat.h"
#include "tests/scorecards/sqlite_rows.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <fstream>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::ScriptedReply;

// Unwraps a command's reply. The check is not fatal: an error reply is printed and the test goes
// on with a JSON null. A command that returns nothing also gives null, so only the check tells the
// two apart.
Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    return reply.value("ok", Json());
}

// Follows one scorecard from generation to an edit and then a failed regeneration, checking the
// edit both through the commands and in the database file.
TEST(ScorecardRoad, GenerateEditAndAFailedRegenerationKeepsTheEdit) {
    // Declared before the session, so it is destroyed after it and the program has an endpoint for
    // as long as it runs.
    tavelo::testing::FakeChatServer chat;
    AppFolders folders;
    const auto deployment = folders.root.path() / "deployment.json";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the session below is started with its path.
    std::ofstream(deployment) << Json{
        {"llm_gateway_url", chat.url()},
        {"llm_gateway_key", "road-gateway-key"},
        {"llm_request_timeout_seconds",
         30}}.dump();
    HeadlessSession s(folders, {{"TAVELO_DEPLOYMENT", deployment.string()}});

    // The reply is converted from JSON to a string here. A null from a failed command would throw,
    // which ends the test at this line.
    const std::string meeting = ok(s.call("api_create_interview", {{"title", "Собеседование"}}));
    Json segments =
        Json::array({{{"id", "s1"}, {"text", "Я пять лет пишу на Go."}, {"timestamp", "10:00:01"}}});
    ok(s.call("api_save_transcript",
              {{"meetingTitle", "Собеседование"}, {"transcripts", segments}, {"meetingId", meeting}}));

    // The reply is only the new scorecard's id; the outcome of the generation comes later, through
    // events.
    const Json scorecard = ok(s.call("generate_scorecard", {{"meetingId", meeting}, {"vacancyId", nullptr}}));
    ASSERT_TRUE(scorecard.is_string() && scorecard.get<std::string>().starts_with("scorecard-")) << scorecard;
    // If the wait times out, value_or gives a JSON null. Subscripting that yields null again, so
    // the comparison fails with the event's name instead of reading an empty optional.
    for (const char* name : {"scorecard-generation-started", "scorecard-block-completed"})
        EXPECT_EQ(s.wait_event(name, std::chrono::seconds(60)).value_or(Json())["payload"]["scorecard_id"],
                  scorecard)
            << name;
    auto done = s.wait_event("scorecard-generation-completed", std::chrono::seconds(60));
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(done);
    // The whole payload is compared, so an added or missing field fails too. The counts are
    // sections: five completed and none failed.
    EXPECT_EQ((*done)["payload"], Json({{"meeting_id", meeting},
                                        {"scorecard_id", scorecard},
                                        {"status", "completed"},
                                        {"completed", 5},
                                        {"failed", 0}}));

    auto sections = ok(s.call("get_scorecard_sections", {{"scorecardId", scorecard}}));
    // Fatal, because the loop below indexes five elements.
    ASSERT_EQ(sections.size(), 5u) << sections;
    const char* names[] = {"Experience", "Key Points", "Concerns", "Facts", "Skills"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sections[i]["block_name"], names[i]);
        // The fake's default answer names the section it was asked about, so this shows that each
        // answer was stored in its own section and not in a neighbour's.
        EXPECT_EQ(sections[i]["content"], "Evaluation of " + sections[i]["id"].get<std::string>());
        EXPECT_EQ(sections[i]["status"], "completed");
    }
    EXPECT_EQ(ok(s.call("get_scorecard", {{"meetingId", meeting}}))["status"], "completed");

    // Index 1 is "Key Points". The same index is read again after the failure, so the order of the
    // list has to hold between the two calls.
    const std::string section = sections[1]["id"];
    EXPECT_EQ(ok(s.call("save_scorecard_section_content",
                        {{"sectionId", section}, {"content", "Сильный кандидат"}})),
              Json());
    // Queued just before the regeneration, so that this request gets the 500 while the generation
    // above had the default answers.
    chat.enqueue(ScriptedReply::json(500, R"({"error":"upstream"})"));
    auto failed = s.call("regenerate_scorecard_block", {{"sectionId", section}, {"meetingId", meeting}});
    // Unlike generate_scorecard, this command reports the model's failure in its own reply, with
    // the response body passed on as it came.
    EXPECT_EQ(failed.value("err", ""), R"(LLM API request failed: {"error":"upstream"})") << failed;
    // The subscript refers into a temporary reply; auto copies the element out before that reply
    // is destroyed.
    auto after = ok(s.call("get_scorecard_sections", {{"scorecardId", scorecard}}))[1];
    EXPECT_EQ(after["content"], "Сильный кандидат");
    EXPECT_EQ(after["status"], "completed");
    EXPECT_EQ(after["is_edited"], true);
    // Read from the file while the program is still running, so the edit is shown to be stored and
    // not just held in the program's memory. The newline is the one sqlite_rows adds to each row.
    EXPECT_EQ(sqlite_rows(folders.app_data() / "tavelo.sqlite",
                          "SELECT content FROM scorecard_sections WHERE id = '" + section + "'"),
              "Сильный кандидат\n");
    EXPECT_EQ(s.finish(), 0);
}

// A meeting with one transcript row, made through the commands.
std::string interview_with_transcript(HeadlessSession& s) {
    // The title and the segment are arbitrary; the tests that use this helper need only the id of
    // a meeting that has a transcript.
    const std::string meeting = ok(s.call("api_create_interview", {{"title", "Interview"}}));
    Json segments = Json::array({{{"id", "s1"}, {"text", "Hello"}, {"timestamp", "10:00:01"}}});
    ok(s.call("api_save_transcript",
              {{"meetingTitle", "Interview"}, {"transcripts", segments}, {"meetingId", meeting}}));
    return meeting;
}

// Checks that the missing key is reported in three places: the failure event, the stored scorecard
// and the reply to a regeneration.
TEST(ScorecardRoad, TheBuiltInProviderWithoutAGatewayKeySendsNothing) {
    tavelo::testing::FakeChatServer chat;
    AppFolders folders;
    const auto deployment = folders.root.path() / "deployment.json";
    // The address still points at the fake although the key is left out, so a request sent anyway
    // would be recorded and caught by the check on chat.requests() at the end.
    std::ofstream(deployment) << Json{{"llm_gateway_url", chat.url()}}.dump();
    HeadlessSession s(folders, {{"TAVELO_DEPLOYMENT", deployment.string()}});
    const std::string meeting = interview_with_transcript(s);

    // The text holds "API key not found": the meeting page shows its not-configured box for it.
    const Json scorecard = ok(s.call("generate_scorecard", {{"meetingId", meeting}}));
    auto failed = s.wait_event("scorecard-generation-failed", std::chrono::seconds(60));
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["payload"]["error"], "API key not found for default");
    // The cause is stored with the scorecard as well as sent in the event, so it can still be read
    // after the event has gone by.
    const Json stored = ok(s.call("get_scorecard", {{"meetingId", meeting}}));
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["error"], "API key not found for default");

    // The failed generation still leaves its sections behind, which gives the regeneration below
    // an id to work on.
    const Json section = ok(s.call("get_scorecard_sections", {{"scorecardId", scorecard}}))[0]["id"];
    EXPECT_EQ(s.call("regenerate_scorecard_block", {{"sectionId", section}, {"meetingId", meeting}})
                  .value("err", ""),
              "API key not found for default");
    // Checked after both the generation and the regeneration, so it covers the two ways to reach
    // the model.
    EXPECT_TRUE(chat.requests().empty());
    EXPECT_EQ(s.finish(), 0);
}

// Two sessions share one set of folders. The first creates the database and the meeting, the rows
// of an interrupted run are then written by hand, and the second session has to clean them up at
// launch.
TEST(ScorecardRoad, AGenerationCutShortByTheEndOfTheProcessIsFailedAtTheNextLaunch) {
    AppFolders folders;
    std::string meeting;
    {
        // The inner scope ends the first program before the database is changed. The meeting's id
        // is declared outside it because the inserted rows need it.
        HeadlessSession s(folders);
        meeting = interview_with_transcript(s);
        ASSERT_EQ(s.finish(), 0);
    }
    // What a quit during the model call leaves: the scorecard and its sections still "generating".
    const auto database = folders.app_data() / "tavelo.sqlite";
    const std::string now = "2026-12-17T10:00:00+00:00";
    // Two statements go through one call. INSERT gives no rows, so success is the empty text and a
    // failure shows up as a line starting with "error: ". One section is "generating" with empty
    // content and the other "pending" with NULL, so both unfinished states are covered.
    ASSERT_EQ(
        sqlite_rows(
            database,
            "INSERT INTO scorecards (id, meeting_id, vacancy_id, status, created_at, updated_at) VALUES "
            "('scorecard-cut', '" +
                meeting + "', '', 'generating', '" + now + "', '" + now +
                "');"
                "INSERT INTO scorecard_sections (id, scorecard_id, scorecard_block_id, block_name, "
                "block_prompt, position, content, status, is_edited, created_at, updated_at) VALUES "
                "('ssec-a', 'scorecard-cut', 'sblk-default-facts', 'Facts', 'p', 0, '', 'generating', 0, '" +
                now + "', '" + now +
                "'), ('ssec-b', 'scorecard-cut', 'sblk-default-skills', 'Skills', 'p', 1, NULL, 'pending', "
                "0, '" +
                now + "', '" + now + "')"),
        "");

    HeadlessSession s(folders);
    ok(s.call("api_get_meetings"));  // the launch is over: no read of the scorecard yet
    // Read from the database before get_scorecard is called, which shows that the launch itself
    // changed the status. The error stays NULL: an interrupted run has no message of its own.
    EXPECT_EQ(sqlite_rows(database, "SELECT status, error FROM scorecards"), "failed|NULL\n");
    EXPECT_EQ(sqlite_rows(database, "SELECT id, status FROM scorecard_sections ORDER BY position"),
              "ssec-a|failed\nssec-b|failed\n");
    const Json stored = ok(s.call("get_scorecard", {{"meetingId", meeting}}));
    EXPECT_EQ(stored["status"], "failed");
    // The NULL column reaches the caller as a JSON null, not as an empty text.
    EXPECT_EQ(stored["error"], nullptr);
    EXPECT_EQ(s.finish(), 0);
}

}  // namespace
}  // namespace tavelo::scorecards::testing
