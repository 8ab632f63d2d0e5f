// One section at a time: a block added after the scorecard was made, the regeneration of a section, the
// user's edit and the dismissal, against the fake chat endpoint.
#include "tests/scorecards/generation_fixture.h"

#include <nlohmann/json.hpp>

#include <optional>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

using tavelo::testing::ScriptedReply;

// A meeting with a finished five-section scorecard; returns {meeting id, scorecard id}.
std::pair<std::string, std::string> generated(GenerationFixture& f) {
    // Returns only after the run has ended, so the tests start from sections that are no longer
    // being written.
    const std::string meeting = f.meeting_with_transcript();
    auto id = f.ok("generate_scorecard", {{"meetingId", meeting}}).get<std::string>();
    f.wait_event({"scorecard-generation-completed"});
    // Drops the events of this first generation, so that later checks of event_names() see only
    // what the test itself caused.
    f.events.clear();
    return {meeting, id};
}

// Finds a section by the library block it was made from. The query gives one id per line, and the
// cut at 41 characters, the length of an id, removes the newline and any further rows. With
// several scorecards in the database the block alone does not tell which section comes first.
std::string section_of(GenerationFixture& f, const std::string& block_id) {
    return f.rows("SELECT id FROM scorecard_sections WHERE scorecard_block_id = '" + block_id + "'")
        .substr(0, 41);
}

// Checks both sides of the command: a block without a section gets one, and a block whose section
// is finished is left alone.
TEST(MissingBlock, AppendsOneSectionAndSkipsFinishedOnes) {
    GenerationFixture f;
    auto [meeting, scorecard] = generated(f);
    auto block = f.ok("create_library_block", {{"name", "Мотивация"}, {"prompt", "Оцени мотивацию"}})
                     .get<std::string>();
    Json args{{"scorecardId", scorecard}, {"blockId", block}, {"meetingId", meeting}, {"vacancyId", nullptr}};
    // The command answers with null before the section is ready; the result is awaited through the
    // event on the next line.
    EXPECT_EQ(f.ok("generate_missing_scorecard_block", args), Json());
    auto done = f.wait_event({"scorecard-block-regenerated"});
    const std::string section = section_of(f, block);
    // The fixture puts the event's name beside the payload fields under "event", so it is part of
    // the comparison.
    EXPECT_EQ(done, Json({{"meeting_id", meeting},
                          {"scorecard_id", scorecard},
                          {"section_id", section},
                          {"block_name", "Мотивация"},
                          {"event", "scorecard-block-regenerated"}}));
    EXPECT_EQ(f.event_names(),
              (std::vector<std::string>{"scorecard-block-regenerating", "scorecard-block-regenerated"}));
    // The finished scorecard holds positions 0 to 4, so the added section gets 5. The prompt in
    // the row is the library block's text, stored with the section.
    EXPECT_EQ(f.rows("SELECT position, status, content, block_prompt FROM scorecard_sections WHERE id = '" +
                     section + "'"),
              "5|completed|Evaluation of " + section + "|Оцени мотивацию\n");

    // Finished with content (even an empty edit): nothing new, no event. The next call for another block
    // shows the first one was skipped.
    f.t.exec("UPDATE scorecard_sections SET content = '' WHERE id = '" + section + "'");
    // Cleared so that the wait below cannot be met by the event of the first block.
    f.events.clear();
    f.ok("generate_missing_scorecard_block", args);
    args["blockId"] = f.ok("create_library_block", {{"name", "B"}, {"prompt", "p"}});
    f.ok("generate_missing_scorecard_block", args);
    f.wait_event({"scorecard-block-regenerated"});
    // Five original sections, the first added block and block "B" make 7, with positions 0 to 6.
    // Another section for the skipped block would raise both numbers.
    EXPECT_EQ(f.rows("SELECT COUNT(*), MAX(position) FROM scorecard_sections"), "7|6\n");
}

// A section left "generating" by a dead task must not block its block for good: the command marks
// it failed and appends a new section, which fails here as well because the model answers 500.
TEST(MissingBlock, AFailedModelLeavesTheSectionFailedAndAnAbandonedOneNeverSpins) {
    GenerationFixture f;
    auto [meeting, scorecard] = generated(f);
    const std::string facts = section_of(f, "sblk-default-facts");
    // Left "generating" long ago by a task that no longer runs.
    f.t.exec(
        "UPDATE scorecard_sections SET status = 'generating', updated_at = '2020-01-01T00:00:00+00:00' "
        "WHERE id = '" +
        facts + "'");
    // Queued after generated() has returned, so the first scorecard does not use up this reply.
    f.chat.enqueue(ScriptedReply::json(500, "upstream down"));
    f.ok("generate_missing_scorecard_block",
         {{"scorecardId", scorecard}, {"blockId", "sblk-default-facts"}, {"meetingId", meeting}});
    // Shows that the task has begun; from here the test can only poll the table for its end.
    f.wait_event({"scorecard-block-regenerating"});
    // No failure event: the section's status tells. Wait for it to leave "generating".
    for (int i = 0; i < 3000; ++i) {
        // Covers the old section as well as the new one, as both have to leave "generating". 3000
        // rounds of 20 ms give about 60 seconds; after that the loop just ends and the row check
        // below reports what is left.
        if (f.rows("SELECT COUNT(*) FROM scorecard_sections WHERE status = 'generating'") == "0\n") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The abandoned section keeps its position 3 and its earlier content, and only its status
    // changes. The new one at position 5 has empty text, not NULL, which would be printed as such.
    EXPECT_EQ(f.rows("SELECT position, status, content FROM scorecard_sections WHERE scorecard_block_id = "
                     "'sblk-default-facts' ORDER BY position"),
              "3|failed|Evaluation of " + facts + "\n5|failed|\n");
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"scorecard-block-regenerating"});
}

// Takes one edited section through two failed regenerations and then a successful one, comparing
// the stored row after each.
TEST(Regeneration, KeepsTheEditWhenTheModelFailsAndReplacesItWhenItAnswers) {
    GenerationFixture f;
    auto [meeting, scorecard] = generated(f);
    const std::string section = section_of(f, "sblk-default-concerns");
    EXPECT_EQ(f.ok("save_scorecard_section_content", {{"sectionId", section}, {"content", "Моя правка 🚀"}}),
              Json());
    // Content, status and edit flag are kept as one text, so the loop below can compare the whole
    // row after each failure.
    const std::string edited =
        f.rows("SELECT content, status, is_edited FROM scorecard_sections WHERE id = '" + section + "'");
    EXPECT_EQ(edited, "Моя правка 🚀|completed|1\n");

    // This test creates no candidate with that id, yet the regeneration still gets as far as the
    // model.
    Json args{{"sectionId", section},
              {"meetingId", meeting},
              {"vacancyId", nullptr},
              {"candidateId", "candidate-x"}};
    // Two kinds of failure: an HTTP error, and a well-formed answer that holds no blocks. Neither
    // may touch the stored row.
    for (auto reply :
         {ScriptedReply::json(401, "bad key"), tavelo::testing::chat_reply(R"({"blocks":[]})")}) {
        f.chat.enqueue(reply);
        auto error = f.err("regenerate_scorecard_block", args);
        EXPECT_TRUE(error == "LLM API request failed: bad key" ||
                    error == "Block generation returned empty result")
            << error;
        EXPECT_EQ(
            f.rows("SELECT content, status, is_edited FROM scorecard_sections WHERE id = '" + section + "'"),
            edited);
    }
    // One start event for each failed attempt and nothing after it: a failure is told only by the
    // command's reply.
    EXPECT_EQ(f.event_names(),
              (std::vector<std::string>{"scorecard-block-regenerating", "scorecard-block-regenerating"}));

    // The library block changed since: the section's own name and prompt are sent.
    f.ok("update_library_block", {{"blockId", "sblk-default-concerns"}, {"name", "x"}, {"prompt", "y"}});
    // Leaves only the events of the successful attempt for the check below.
    f.events.clear();
    // Nothing is queued any more, so the fake gives its default answer, and the command returns
    // the new text itself.
    auto content = f.ok("regenerate_scorecard_block", args);
    EXPECT_EQ(content, "Evaluation of " + section);
    // The model's text replaces the edit, but is_edited stays 1: a regeneration does not clear the
    // flag.
    EXPECT_EQ(
        f.rows("SELECT content, status, is_edited FROM scorecard_sections WHERE id = '" + section + "'"),
        "Evaluation of " + section + "|completed|1\n");
    EXPECT_EQ(f.event_names(),
              (std::vector<std::string>{"scorecard-block-regenerating", "scorecard-block-regenerated"}));
    // The last recorded request belongs to the regeneration just made; its first message is the
    // system prompt.
    auto system =
        nlohmann::json::parse(f.chat.requests().back().body)["messages"][0]["content"].get<std::string>();
    // The prompt gives the section's id as block_id, not the library block's id, and the name
    // "Concerns" although the library block is now called "x".
    EXPECT_NE(system.find("**Concerns** (block_id: \"" + section + "\")"), std::string::npos) << system;
}

// Asks for a section of one meeting under the id of another, and checks that rows, model requests
// and events all stay as they were.
TEST(Regeneration, OnlyASectionOfTheMeetingsOwnScorecard) {
    GenerationFixture f;
    auto [meeting, scorecard] = generated(f);
    auto [other_meeting, other_scorecard] = generated(f);
    // Narrowed by scorecard because both scorecards are made from the same default blocks, so
    // section_of could return the section of either one.
    const std::string section =
        f.rows("SELECT id FROM scorecard_sections WHERE scorecard_id = '" + scorecard + "' AND position = 0")
            .substr(0, 41);
    // All columns are compared, so even a changed timestamp would show. The fixed order keeps the
    // two texts comparable.
    const std::string before = f.rows("SELECT * FROM scorecard_sections ORDER BY id");
    const std::size_t requests = f.chat.requests().size();
    // The section exists, but the answer is the same "not found" as for one that does not.
    EXPECT_EQ(f.err("regenerate_scorecard_block", {{"sectionId", section}, {"meetingId", other_meeting}}),
              "Section " + section + " not found");
    EXPECT_EQ(f.rows("SELECT * FROM scorecard_sections ORDER BY id"), before);
    EXPECT_EQ(f.chat.requests().size(), requests);
    EXPECT_TRUE(f.event_names().empty());
}

// Removes the scorecard while its section's regeneration waits for the model, then lets the answer
// arrive.
TEST(Regeneration, ASectionDeletedMeanwhileIsNotReportedAsRegenerated) {
    GenerationFixture f;
    auto [meeting, scorecard] = generated(f);
    const std::string section = section_of(f, "sblk-default-facts");
    // A valid answer for this very section, so the failure checked below comes from the missing
    // row and not from the model.
    auto answer = tavelo::testing::chat_reply(tavelo::testing::blocks_answer({section}));
    // A held reply is not sent until release_held(), which leaves time to change the database in
    // between.
    f.chat.enqueue(ScriptedReply::held(200, answer.body));
    tavelo::testing::CommandReply reply;
    // The command does not return before the model has answered, so it needs a thread of its own.
    // The reply is written there and may be read only after join().
    std::thread call([&] {
        reply = f.h.call("regenerate_scorecard_block", {{"sectionId", section}, {"meetingId", meeting}});
    });
    ASSERT_TRUE(f.chat.wait_for_requests(f.chat.requests().size() + 1, std::chrono::seconds(30)));
    f.t.exec("DELETE FROM scorecards");  // the meeting's scorecard is replaced or deleted meanwhile
    // Has to come before join(): the call is waiting for the held reply, so joining first would
    // never end.
    f.chat.release_held();
    call.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Section " + section + " not found");
    // The start was announced before the deletion; no event may claim that the section was
    // regenerated.
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"scorecard-block-regenerating"});
}

// While a whole run owns the meeting (held here at the model until the save was tried), an edit of the
// earlier scorecard's section is refused with the cause and changes nothing; once the run has ended, an
// edit of the new scorecard is stored.
TEST(Sections, AnEditWhileAWholeRunOwnsTheMeetingIsRefused) {
    GenerationFixture f;
    auto [meeting, earlier] = generated(f);
    // Taken before the new run starts, so this is the section of the earlier scorecard.
    const std::string section = section_of(f, "sblk-default-facts");
    const std::string before = f.rows("SELECT content, is_edited FROM scorecard_sections");
    f.chat.enqueue(ScriptedReply::held(200, ""));  // an empty batch answer: the blocks go one by one
    // Counted before the run starts, so that one more request can only be the held batch call.
    const std::size_t asked = f.chat.requests().size();
    f.ok("generate_scorecard", {{"meetingId", meeting}});
    ASSERT_TRUE(f.chat.wait_for_requests(asked + 1, std::chrono::seconds(30)));
    // The model is still being held at this point, so the run is certain to be in progress when
    // the edit is tried.
    EXPECT_EQ(f.err("save_scorecard_section_content", {{"sectionId", section}, {"content", "Моя правка"}}),
              "Scorecard generation in progress: the section cannot be edited until the new scorecard is "
              "stored");
    EXPECT_EQ(f.rows("SELECT content, is_edited FROM scorecard_sections"), before);
    f.chat.release_held();
    // The empty batch answer does not fail the run: the blocks are then asked for one by one and
    // get the fake's default answers.
    EXPECT_EQ(f.wait_event({"scorecard-generation-completed"})["status"], "completed");
    // Looked up again, because the id above belongs to the scorecard from before the run.
    const std::string after = section_of(f, "sblk-default-facts");
    EXPECT_EQ(f.ok("save_scorecard_section_content", {{"sectionId", after}, {"content", "Моя правка"}}),
              Json());
    EXPECT_EQ(f.rows("SELECT content, is_edited FROM scorecard_sections WHERE id = '" + after + "'"),
              "Моя правка|1\n");
}

// Has the model fail throughout, then checks that an edit leaves the status "failed" and that a
// dismissal stores the vacancy and candidate it was given.
TEST(Sections, EditKeepsTheStatusAndDismissalRecordsTheContext) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    // Replaces the default answer instead of queuing one, so the failure holds however many
    // requests the run makes.
    f.chat.set_default([](const auto&) { return ScriptedReply::json(500, "down"); });
    auto scorecard = f.ok("generate_scorecard", {{"meetingId", meeting}, {"candidateId", "candidate-gone"}});
    // The "completed" event marks the end of the run, not its success: the scorecard's status
    // below is "failed".
    f.wait_event({"scorecard-generation-completed"});
    auto card = f.ok("get_scorecard", {{"meetingId", meeting}});
    EXPECT_EQ(card["status"], "failed");
    // When the sections fail one by one, the scorecard itself has no error text.
    EXPECT_EQ(card["error"], Json());
    EXPECT_EQ(card["candidate_id_at_generation"], "candidate-gone");
    auto sections = f.ok("get_scorecard_sections", {{"scorecardId", scorecard}});
    ASSERT_EQ(sections.size(), 5u);
    const std::string section = sections[2]["id"];
    // An empty text counts as an edit too: it is stored as "" and sets is_edited, while the status
    // stays "failed".
    f.ok("save_scorecard_section_content", {{"sectionId", section}, {"content", ""}});
    auto edited = f.ok("get_scorecard_sections", {{"scorecardId", scorecard}})[2];
    EXPECT_EQ(edited["status"], "failed");
    EXPECT_EQ(edited["content"], "");
    EXPECT_EQ(edited["is_edited"], true);

    // A vacancy that exists, or the empty text for none, is recorded; an unknown id changes nothing.
    const std::string vacancy =
        f.ok("create_vacancy", {{"name", "V"}, {"description", ""}}).get<std::string>();
    // An empty error means the call has to succeed; stored is the scorecard's row expected after
    // the call.
    struct Case {
        std::string vacancy_id;
        std::optional<std::string> error;
        std::string stored;
    };
    // The cases run in order on one scorecard, so each refused call must leave what the case
    // before it stored: the second still shows the vacancy of the first, the fourth the empty text
    // of the third. The NULL in the middle replaces "candidate-gone", as the dismissal passes no
    // candidate.
    const Case cases[] = {
        {vacancy, std::nullopt, vacancy + "|NULL|failed\n"},
        {"vacancy-none", "Vacancy not found", vacancy + "|NULL|failed\n"},
        {"", std::nullopt, "|NULL|failed\n"},
        {"vacancy-none", "Vacancy not found", "|NULL|failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vacancy_id);
        const Json args = {{"scorecardId", scorecard}, {"vacancyId", c.vacancy_id}};
        if (c.error)
            EXPECT_EQ(f.err("dismiss_scorecard_regeneration", args), *c.error);
        else
            EXPECT_EQ(f.ok("dismiss_scorecard_regeneration", args), Json());
        EXPECT_EQ(f.rows("SELECT vacancy_id, candidate_id_at_generation, status FROM scorecards"), c.stored);
    }
    // A JSON null is refused where the empty text is accepted, although generate_scorecard takes a
    // null vacancyId in other tests here.
    EXPECT_NE(f.err("dismiss_scorecard_regeneration", {{"scorecardId", scorecard}, {"vacancyId", nullptr}}),
              "");
}

}  // namespace
}  // namespace tavelo::scorecards::testing
