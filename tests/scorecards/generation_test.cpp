// Scorecard generation against a scripted fake chat endpoint: what is stored, the events and their counts,
// for a normal answer and for each way an answer can go wrong.
#include "scorecards/scorecard_service.h"
#include "tests/scorecards/generation_fixture.h"

#include <functional>
#include <nlohmann/json.hpp>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

using tavelo::testing::block_ids_in_prompt;
using tavelo::testing::blocks_answer;
using tavelo::testing::chat_reply;
using tavelo::testing::RecordedRequest;
using tavelo::testing::ScriptedReply;

// The ids are the section ids the prompt names, read from the last message, since the system
// message comes first. How many there are tells a handler which call it got: several for the
// batch, one for a block asked alone.
std::vector<std::string> ids_of(const RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    return block_ids_in_prompt(body["messages"].back()["content"].get<std::string>());
}

// Takes the contents as well as the ids, and keeps order and repeats, so a script can write an
// unknown id, a blank content or the same id twice.
std::string answer_with(const std::vector<std::pair<std::string, std::string>>& blocks) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, content] : blocks) list.push_back({{"block_id", id}, {"content", content}});
    return nlohmann::json{{"blocks", list}}.dump();
}

// One row of the table below: how the endpoint behaves and what the run must leave behind. The
// runs here have the five default blocks, so completed and failed add up to 5.
struct Script {
    const char* name;
    // Called when the prompt names more than one id.
    std::function<ScriptedReply(const std::vector<std::string>& ids)> batch;
    std::function<ScriptedReply(const std::string& id)> single;  // empty: answered normally
    const char* status;
    std::uint32_t completed;
    std::uint32_t failed;
    // In position order, so "fcccc" means that only the section at position 0 failed.
    const char* section_statuses;  // the five sections' statuses in order, "c" completed, "f" failed
    // Batch and single calls together: 1 when the batch answer covers all five, 2 when one id is
    // asked again, 6 when the whole batch answer is unusable (1 + 5).
    std::size_t requests;
};

// Each content it writes ends with the id it answers, which is what lets the test below see that a
// text landed in its own section.
ScriptedReply normal(const std::vector<std::string>& ids) { return chat_reply(blocks_answer(ids)); }
// Has the signature of Script::batch and ignores the ids, so single-call scripts can call it with
// an empty list.
ScriptedReply unauthorised(const std::vector<std::string>&) {
    return ScriptedReply::json(401, R"({"error":{"message":"No auth credentials found","code":401}})");
}

// Table test: a block without a usable text in the batch answer is asked for once more, alone, and
// only that second answer decides whether its section fails. The fenced row belongs here too: its
// JSON is right, but the fence makes the answer unusable, hence 6 requests and not 1.
TEST(Generation, ScriptsEndInTheirStates) {
    const std::vector<Script> scripts = {
        {"a normal batch answer", normal, {}, "completed", 5, 0, "ccccc", 1},
        {"401 with a body, then single calls answer", unauthorised, {}, "completed", 5, 0, "ccccc", 6},
        {"401 everywhere", unauthorised, [](const std::string&) { return unauthorised({}); }, "failed", 0, 5,
         "fffff", 6},
        {"empty choices",
         [](auto&) { return ScriptedReply::json(200, R"({"choices":[]})"); },
         {},
         "completed",
         5,
         0,
         "ccccc",
         6},
        {"null content",
         [](auto&) { return ScriptedReply::json(200, R"({"choices":[{"message":{"content":null}}]})"); },
         {},
         "completed",
         5,
         0,
         "ccccc",
         6},
        {"a fenced answer",
         [](auto& ids) { return chat_reply("```json\n" + blocks_answer(ids) + "\n```"); },
         {},
         "completed",
         5,
         0,
         "ccccc",
         6},
        {"not JSON at all",
         [](auto&) { return chat_reply("Кандидат хорош."); },
         {},
         "completed",
         5,
         0,
         "ccccc",
         6},
        {"a missing id, retried alone",
         [](auto& ids) { return normal(std::vector<std::string>(ids.begin() + 1, ids.end())); },
         {},
         "completed",
         5,
         0,
         "ccccc",
         2},
        {"a missing id whose retry fails",
         [](auto& ids) { return normal(std::vector<std::string>(ids.begin() + 1, ids.end())); },
         [](const std::string&) { return ScriptedReply::json(500, "boom"); }, "completed_with_errors", 4, 1,
         "fcccc", 2},
        {"an unknown id is dropped",
         [](auto& ids) {
             // Six entries for five sections. The extra one must neither raise the count above 5
             // nor cause another request.
             std::vector<std::pair<std::string, std::string>> blocks{{"ssec-unknown", "x"}};
             for (const auto& id : ids) blocks.push_back({id, "Оценка " + id});
             return chat_reply(answer_with(blocks));
         },
         {},
         "completed",
         5,
         0,
         "ccccc",
         1},
        {"an id answered with text and again blank counts once",
         [](auto& ids) {
             // The first id comes twice, with text and then with blanks only. The blank must not
             // overwrite the text, count as a sixth block or send the id to a retry.
             std::vector<std::pair<std::string, std::string>> blocks;
             for (const auto& id : ids) blocks.push_back({id, "Оценка " + id});
             blocks.push_back({ids[0], "   "});
             return chat_reply(answer_with(blocks));
         },
         {},
         "completed",
         5,
         0,
         "ccccc",
         1},
        {"a stall ends in failed sections, never generating",
         [](auto&) { return ScriptedReply::stall_head(); },
         [](const std::string&) { return ScriptedReply::stall_head(); }, "failed", 0, 5, "fffff", 6},
    };
    // A fresh fixture per row gives an empty database, event list and request log, so the queries
    // and counts below need no filter.
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        GenerationFixture f;
        // In the stall row all six calls run into this limit. At the fixture's 10 s, six calls one
        // after another would take 60 s, as long as wait_event waits at all. It has to be set
        // before the command, which reads the settings through the fixture's callback.
        f.llm.request_timeout = std::chrono::seconds(1);  // only the stall waits for it
        // The handler keeps a reference to the row, which is sound because the fixture and its
        // server end with this pass of the loop, before the table does.
        f.chat.set_default([&script](const RecordedRequest& request) {
            auto ids = ids_of(request);
            // An empty single would throw when called, so a lone id gets the normal answer unless
            // the row scripts it.
            if (ids.size() > 1 || !script.single) return ids.size() > 1 ? script.batch(ids) : normal(ids);
            return script.single(ids[0]);
        });
        const std::string meeting = f.meeting_with_transcript();
        // The reply is the new scorecard's id and comes before the run has ended; the outcome
        // arrives as an event.
        auto id = f.ok("generate_scorecard", {{"meetingId", meeting}, {"vacancyId", nullptr}});
        ASSERT_TRUE(id.is_string()) << id;
        // Waiting for both names makes an unexpected failure show up as a wrong payload at once,
        // not as a timeout after 60 s.
        auto done = f.wait_event({"scorecard-generation-completed", "scorecard-generation-failed"});
        // A run in which all sections failed still ends with the completed event; its status and
        // counts carry the bad news. The "event" key is added by wait_event and is not part of the
        // payload.
        EXPECT_EQ(done.dump(), Json({{"meeting_id", meeting},
                                     {"scorecard_id", id},
                                     {"status", script.status},
                                     {"completed", script.completed},
                                     {"failed", script.failed},
                                     {"event", "scorecard-generation-completed"}})
                                   .dump());
        // One progress event covers the batch and the single retries after it, so the list is the
        // same whether 1 or 6 requests were made. Comparing the whole list also catches an event
        // sent twice.
        EXPECT_EQ(f.event_names(),
                  (std::vector<std::string>{"scorecard-generation-started", "scorecard-block-completed",
                                            "scorecard-generation-completed"}));
        // The indexes hold because wait_event keeps what it passes over: the started event is
        // first although nobody waited for it.
        EXPECT_EQ(
            f.events[0].payload,
            Json({{"meeting_id", meeting}, {"scorecard_id", id}, {"total_blocks", 5}, {"replacing", false}}));
        // Here completed counts the blocks dealt with, not those that got a text: it is 5 of 5
        // even in the rows where all five sections failed.
        EXPECT_EQ(f.events[1].payload, Json({{"meeting_id", meeting},
                                             {"scorecard_id", id},
                                             {"block_name", "batch"},
                                             {"completed", 5},
                                             {"total", 5}}));
        // The error column stays NULL even for status "failed". It is filled when a run stops
        // before asking the model, as BadInput shows.
        EXPECT_EQ(f.rows("SELECT status, error FROM scorecards"), std::string(script.status) + "|NULL\n");
        std::string statuses;
        for (const auto& s : f.ok("get_scorecard_sections", {{"scorecardId", id}})) {
            const auto status = s["status"].get<std::string>();
            // The '?' makes a section left pending or generating visible as a mismatch.
            statuses += status == "completed" ? 'c' : status == "failed" ? 'f' : '?';
            if (status == "completed") {
                // The scripted texts end with the section's id, so this fails if two answers were
                // swapped or a text was stored under the wrong section.
                EXPECT_TRUE(s["content"].get<std::string>().ends_with(s["id"].get<std::string>())) << s;
            } else {
                // A failed section reads as an empty string, not as null and not as the unusable
                // answer.
                EXPECT_EQ(s["content"], "") << s;
            }
        }
        EXPECT_EQ(statuses, script.section_statuses);
        // Pins the retries: a second attempt at a failed single call would make this 7 or more in
        // the rows where all calls fail.
        EXPECT_EQ(f.chat.requests().size(), script.requests);
    }
}

// The fixture stores the 10:00:05 segment before the 10:00:01 one, so a prompt built in storage
// order would fail here.
TEST(Generation, PromptsCarryTheTranscriptInTimeOrderAndTheFiveDefaults) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    auto id = f.ok("generate_scorecard", {{"meetingId", meeting}});
    f.wait_event({"scorecard-generation-completed"});
    auto body = nlohmann::json::parse(f.chat.requests().at(0).body);
    // Only the start is compared, as the list of blocks to fill follows the transcript in the same
    // message.
    EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with(
        "<transcript>\nПервый ответ\nВторой ответ\n</transcript>"));
    EXPECT_EQ(f.rows("SELECT scorecard_block_id, position FROM scorecard_sections ORDER BY position"),
              "sblk-default-experience|0\nsblk-default-key-points|1\nsblk-default-concerns|2\nsblk-default-"
              "facts|3\n"
              "sblk-default-skills|4\n");
    // All five sections share one creation time, so that column cannot order them; position has
    // to.
    EXPECT_EQ(f.rows("SELECT COUNT(DISTINCT created_at) FROM scorecard_sections"), "1\n");
    // The two columns mark absence differently: no vacancy is an empty string, no candidate is
    // NULL. A query for scorecards without a vacancy must compare with ''.
    EXPECT_EQ(f.rows("SELECT vacancy_id, candidate_id_at_generation FROM scorecards"), "|NULL\n");
}

TEST(Generation, ADoubleStartRunsOnce) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    // Queued replies are used before the default one, so this goes to the batch call and the
    // single calls after it get normal answers.
    f.chat.enqueue(ScriptedReply::held(200, ""));  // the first batch call waits until released
    auto first = f.ok("generate_scorecard", {{"meetingId", meeting}});
    // Once the request has arrived the run is certainly inside the model call, so the second start
    // below cannot slip in before or after it.
    ASSERT_TRUE(f.chat.wait_for_requests(1, std::chrono::seconds(30)));
    EXPECT_EQ(f.err("generate_scorecard", {{"meetingId", meeting}}),
              "Scorecard generation already in progress");
    // The refused start must not have added a scorecard or replaced the first one.
    EXPECT_EQ(f.rows("SELECT id FROM scorecards"), first.get<std::string>() + "\n");
    f.chat.release_held();  // an empty answer: the blocks go one by one
    auto done = f.wait_event({"scorecard-generation-completed"});
    EXPECT_EQ(done["scorecard_id"], first);
    // Once the run has ended, a new one may start and replaces the scorecard.
    auto second = f.ok("generate_scorecard", {{"meetingId", meeting}});
    // The second start follows the completed event with no pause, so a run has to give up its
    // claim on the meeting before it announces its end.
    EXPECT_NE(second, first);
    // wait_event searches the kept events from the beginning and would return the first run's
    // completed event again. Clearing after the start loses nothing, because new events stay in
    // the harness until they are taken.
    f.events.clear();
    EXPECT_EQ(f.wait_event({"scorecard-generation-completed"})["scorecard_id"], second);
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM scorecards"), "1\n");
}

// A whole regeneration keeps the meeting's earlier scorecard, the person's edit in it included, until the
// new one is stored: when the run stores nothing usable, when it fails before asking the model, and while
// the model is asked.
TEST(Generation, ARegenerationKeepsTheEarlierScorecardUntilTheNewOneIsStored) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    const std::string earlier = f.ok("generate_scorecard", {{"meetingId", meeting}}).get<std::string>();
    f.wait_event({"scorecard-generation-completed"});
    // Index 1 is the second section by position; its id is needed to edit it as a person would.
    const std::string section = f.ok("get_scorecard_sections", {{"scorecardId", earlier}})[1]["id"];
    f.ok("save_scorecard_section_content", {{"sectionId", section}, {"content", "Своя оценка"}});
    // Whole rows of both tables, time columns included, so even a write that only touches a
    // timestamp shows up as a difference.
    auto stored = [&f] {
        return f.rows("SELECT * FROM scorecards") +
               f.rows("SELECT * FROM scorecard_sections ORDER BY position");
    };
    const std::string kept = stored();
    // Checks the ground before relying on it: the text, the status and the edited flag stand side
    // by side in the row, and the 1 marks the person's edit.
    ASSERT_NE(kept.find("Своя оценка|completed|1"), std::string::npos) << kept;

    // A vacancy with all five default blocks switched off, so that a run for it has nothing to
    // generate and fails early.
    const std::string vacancy =
        f.ok("create_vacancy", {{"name", "V"}, {"description", ""}}).get<std::string>();
    for (const char* b : {"experience", "key-points", "concerns", "facts", "skills"})
        f.ok("toggle_vacancy_block",
             {{"vacancyId", vacancy}, {"blockId", std::string("sblk-default-") + b}, {"enabled", false}});
    const struct {
        const char* name;
        Json vacancy;
        std::function<ScriptedReply(const std::vector<std::string>&)> answer;
        // The two failures end differently: refused calls finish the run with the completed event,
        // while a run without blocks stops with the failed one.
        const char* end;
    } failing[] = {
        {"every call refused", nullptr, unauthorised, "scorecard-generation-completed"},
        {"no blocks to ask for", vacancy, normal, "scorecard-generation-failed"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        // Replaces the default for this case; the queue is empty here, so the batch and the single
        // calls alike reach it.
        f.chat.set_default([&c](const RecordedRequest& request) { return c.answer(ids_of(request)); });
        f.events.clear();
        f.ok("generate_scorecard", {{"meetingId", meeting}, {"vacancyId", c.vacancy}});
        const Json end = f.wait_event({"scorecard-generation-completed", "scorecard-generation-failed"});
        EXPECT_EQ(end["event"], c.end);
        // Identical text means the failed run left no row of its own, did not mark the earlier
        // scorecard as failed and did not touch its sections.
        EXPECT_EQ(stored(), kept);
        EXPECT_EQ(f.ok("get_scorecard", {{"meetingId", meeting}})["id"], earlier);
    }

    // An answer on its way: the earlier scorecard is the meeting's until the new one is stored whole.
    f.chat.set_default([](const RecordedRequest& request) { return normal(ids_of(request)); });
    f.chat.enqueue(ScriptedReply::held(200, ""));  // an empty batch answer: the blocks go one by one
    f.events.clear();
    // The request log grows over all runs of the fixture, so the wait below has to be for one more
    // than this, not for 1.
    const std::size_t asked = f.chat.requests().size();
    const Json next = f.ok("generate_scorecard", {{"meetingId", meeting}});
    ASSERT_TRUE(f.chat.wait_for_requests(asked + 1, std::chrono::seconds(30)));
    EXPECT_EQ(f.err("generate_scorecard", {{"meetingId", meeting}}),
              "Scorecard generation already in progress");
    // While the model is asked the tables hold nothing of the new run, not even a generating row,
    // although its id has already been returned to the caller.
    EXPECT_EQ(stored(), kept);
    f.chat.release_held();
    EXPECT_EQ(f.wait_event({"scorecard-generation-completed"})["status"], "completed");
    // The id given out at the start is the one stored at the end, so a page may hold on to it
    // during the run.
    EXPECT_EQ(f.ok("get_scorecard", {{"meetingId", meeting}})["id"], next);
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM scorecards"), "1\n");
    // "Evaluation of" opens the fake's normal answers, so these rows show that the edited text and
    // its flag went with the old scorecard. No ORDER BY is needed, as the five lines are equal.
    EXPECT_EQ(f.rows("SELECT status, is_edited, content LIKE 'Evaluation of %' FROM scorecard_sections"),
              "completed|0|1\ncompleted|0|1\ncompleted|0|1\ncompleted|0|1\ncompleted|0|1\n");
}

// What a page is told while a whole run goes: that a run is under way, and whether the scorecard it reads
// is the earlier one kept on show until the run's own is stored (a regeneration of a finished scorecard) or
// the run's own (a first generation, or one in place of a failed scorecard, which is not kept). The start
// event says the same; both are gone once the run ended.
TEST(Generation, ARunSaysWhetherItReplacesAKeptScorecard) {
    GenerationFixture f;
    // ASSERT_TRUE returns from this lambda only, so after a broken step the remaining runs still
    // go ahead. It must therefore keep returning void.
    auto run = [&f](const std::string& meeting, const char* what, bool replacing, const char* status) {
        SCOPED_TRACE(what);
        // Without this the waits below would find the started and completed events of the run
        // before.
        f.events.clear();
        f.chat.hold_again();                           // the run before let every held reply go
        f.chat.enqueue(ScriptedReply::held(200, ""));  // the batch call waits; then the blocks go one by one
        const std::size_t asked = f.chat.requests().size();
        f.ok("generate_scorecard", {{"meetingId", meeting}});
        ASSERT_TRUE(f.chat.wait_for_requests(asked + 1, std::chrono::seconds(30)));
        // Waited for after the request has arrived; no clearing is needed before the later wait,
        // which looks for another name.
        EXPECT_EQ(f.wait_event({"scorecard-generation-started"})["replacing"], replacing);
        const Json during = f.ok("get_scorecard", {{"meetingId", meeting}});
        // Set for a first generation as well, so "regenerating" means only that a run is under
        // way. A missing key reads as false here.
        EXPECT_EQ(during.value("regenerating", false), true);
        EXPECT_EQ(during.value("replacing", false), replacing) << during.dump();
        f.chat.release_held();
        EXPECT_EQ(f.wait_event({"scorecard-generation-completed"})["status"], status);
        const Json after = f.ok("get_scorecard", {{"meetingId", meeting}});
        // After the run the keys are absent, not false, so a reader has to allow for their
        // absence.
        EXPECT_FALSE(after.contains("regenerating")) << after.dump();
        EXPECT_FALSE(after.contains("replacing")) << after.dump();
    };
    const std::string finished = f.meeting_with_transcript();
    run(finished, "the first scorecard", false, "completed");
    run(finished, "a regeneration of the finished one", true, "completed");
    // Holds for the three runs that follow: the empty batch answer sends the blocks out one by one
    // and all of those are refused.
    f.chat.set_default([](const RecordedRequest&) { return unauthorised({}); });
    // "failed" is the status of the run in its event. The scorecard kept for the meeting is still
    // the finished one.
    run(finished, "a regeneration that fails, keeping the finished one", true, "failed");
    const std::string failed = f.meeting_with_transcript();
    // A meeting of its own, since the first one already has a finished scorecard that would be
    // kept.
    run(failed, "a first scorecard that fails", false, "failed");
    // The failed scorecard of the run before is not worth keeping, so replacing is false although
    // the meeting has a scorecard.
    run(failed, "a run in place of the failed one", false, "failed");
}

TEST(Generation, AGeneratingRowNoRunOwnsIsTrustedForTwoMinutes) {
    // 100 s: refused; 120 s (and the time the call takes): replaced.
    for (int age : {100, 120}) {
        // The ages stand on both sides of the limit: 100 s leaves 20 s for a slow machine before
        // the row would expire, and 120 s has reached it by the time the command looks.
        SCOPED_TRACE(age);
        GenerationFixture f;
        const std::string meeting = f.meeting_with_transcript();
        const auto now = database::DateTimeUtc::now();
        // Keeping the nanoseconds makes the row exactly the given number of seconds old; dropping
        // them would make it up to a second older.
        auto then = database::DateTimeUtc::from_unix(now.unix_seconds() - age, now.nanos());
        f.t.exec(
            "INSERT INTO scorecards (id, meeting_id, vacancy_id, status, created_at, updated_at) VALUES "
            "('scorecard-old', '" +
            meeting + "', '', 'generating', '" + then->to_stored() + "', '" + then->to_stored() + "')");
        // Called through the harness directly because one age must be refused and the other
        // accepted, while ok and err each expect one outcome.
        auto reply = f.h.call("generate_scorecard", {{"meetingId", meeting}});
        if (age == 100) {
            EXPECT_EQ(reply.value, "Scorecard generation already in progress");
            EXPECT_EQ(f.rows("SELECT id FROM scorecards"), "scorecard-old\n");
        } else {
            ASSERT_TRUE(reply.ok) << reply.value;
            f.wait_event({"scorecard-generation-completed"});
            // No line at all: the stale scorecard was removed, not just marked as failed.
            EXPECT_EQ(f.rows("SELECT status FROM scorecards WHERE id = 'scorecard-old'"), "");
        }
    }
}

TEST(Generation, AnUnfinishedScorecardNoRunOwnsIsFailedWhenRead) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    const std::string now = database::DateTimeUtc::now().to_stored();
    // The row is inserted by hand, so no run is registered for it, as after a process that ended
    // in mid-run.
    f.t.exec(
        "INSERT INTO scorecards (id, meeting_id, vacancy_id, status, created_at, updated_at) VALUES "
        "('scorecard-left', '" +
        meeting + "', '', 'generating', '" + now + "', '" + now + "')");
    // One section had its text and one was still waiting, to show that reading treats them
    // differently.
    f.t.exec(
        "INSERT INTO scorecard_sections (id, scorecard_id, scorecard_block_id, block_name, block_prompt, "
        "position, content, status, is_edited, created_at, updated_at) VALUES "
        "('ssec-done', 'scorecard-left', 'sblk-default-facts', 'Facts', 'p', 0, 'Text', 'completed', 0, '" +
        now + "', '" + now +
        "'), ('ssec-left', 'scorecard-left', 'sblk-default-skills', 'Skills', 'p', 1, '', 'generating', 0, "
        "'" +
        now + "', '" + now + "')");
    // Young as it is, no run of this process owns it: it can only have been cut off.
    const Json card = f.ok("get_scorecard", {{"meetingId", meeting}});
    // Reading does not wait out the two minutes that a new start grants such a row. The error
    // stays null, as there is no text to tell.
    EXPECT_EQ(card["status"], "failed");
    EXPECT_EQ(card["error"], nullptr);
    // Finished work survives: only the section still generating becomes failed.
    EXPECT_EQ(f.rows("SELECT id, status, content FROM scorecard_sections ORDER BY position"),
              "ssec-done|completed|Text\nssec-left|failed|\n");

    // A live run's scorecard is left alone while the model is asked.
    f.chat.set_default([](const RecordedRequest& request) {
        auto ids = ids_of(request);
        // The batch call hangs and the single calls answer, so the run stays in progress for the
        // length of the timeout and then completes.
        return ids.size() > 1 ? ScriptedReply::stall_head() : normal(ids);
    });
    // This is also the time the two reads below have to catch the run at work; a much shorter one
    // could let it finish first.
    f.llm.request_timeout = std::chrono::seconds(2);  // the stalled batch call ends after it
    // Accepted at once although the old row is seconds old, because the read above has already
    // turned it from generating to failed.
    f.ok("generate_scorecard", {{"meetingId", meeting}});
    f.wait_event({"scorecard-generation-started"});
    EXPECT_EQ(f.ok("get_scorecard", {{"meetingId", meeting}})["status"], "generating");
    f.wait_event({"scorecard-generation-completed"});
    EXPECT_EQ(f.ok("get_scorecard", {{"meetingId", meeting}})["status"], "completed");
}

TEST(Generation, BlocksComeFromTheInterviewThenTheVacancy) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    auto vacancy = f.ok("create_vacancy", {{"name", "V"}, {"description", "Go"}}).get<std::string>();
    for (const char* b : {"experience", "key-points", "concerns", "facts", "skills"})
        f.ok("toggle_vacancy_block",
             {{"vacancyId", vacancy}, {"blockId", std::string("sblk-default-") + b}, {"enabled", false}});
    // Every vacancy block off and no interview blocks: nothing to generate.
    auto id = f.ok("generate_scorecard", {{"meetingId", meeting}, {"vacancyId", vacancy}});
    auto failed = f.wait_event({"scorecard-generation-failed"});
    EXPECT_EQ(failed["error"], "No enabled blocks found");
    EXPECT_EQ(failed["scorecard_id"], id);
    // The text is stored with the scorecard as well as sent, so a page opened later can still show
    // the reason.
    EXPECT_EQ(f.rows("SELECT status, error FROM scorecards"), "failed|No enabled blocks found\n");

    // Two visible interview blocks win over the vacancy's.
    f.ok("get_interview_blocks", {{"meetingId", meeting}});
    // Three of the five are hidden, which leaves facts and skills, hence the 2 expected below.
    for (const char* b : {"experience", "key-points", "concerns"})
        f.ok("set_interview_block_visibility",
             {{"meetingId", meeting}, {"blockId", std::string("sblk-default-") + b}, {"visible", false}});
    f.events.clear();
    f.ok("generate_scorecard", {{"meetingId", meeting}, {"vacancyId", vacancy}});
    EXPECT_EQ(f.wait_event({"scorecard-generation-completed"})["completed"], 2);
    // The vacancy still has all its blocks off, so these two can only have come from the
    // interview.
    EXPECT_EQ(f.rows("SELECT scorecard_block_id FROM scorecard_sections ORDER BY position"),
              "sblk-default-facts\nsblk-default-skills\n");
    // The vacancy passed to the command still supplies its description to the system message, even
    // when the blocks are the interview's.
    auto system =
        nlohmann::json::parse(f.chat.requests().back().body)["messages"][0]["content"].get<std::string>();
    EXPECT_NE(system.find("<vacancy>\nGo\n</vacancy>"), std::string::npos);
}

TEST(Generation, BadInput) {
    GenerationFixture f;
    const std::string meeting = f.meeting_with_transcript();
    // A meeting that exists but has no transcript; an unknown meeting gets the same text.
    const std::string bare = f.meeting();
    EXPECT_EQ(f.err("generate_scorecard", {{"meetingId", bare}}), "No transcript found for this meeting");
    EXPECT_EQ(f.err("generate_scorecard", {{"meetingId", "meeting-none"}}),
              "No transcript found for this meeting");
    // Scorecard "x" does not exist either, so this also fixes the order of the checks: the
    // transcript comes first.
    EXPECT_EQ(f.err("generate_missing_scorecard_block",
                    {{"scorecardId", "x"}, {"blockId", "sblk-default-facts"}, {"meetingId", bare}}),
              "No transcript found for this meeting");
    EXPECT_EQ(f.err("regenerate_scorecard_block", {{"sectionId", "ssec-none"}, {"meetingId", meeting}}),
              "Section ssec-none not found");
    // Reading something unknown is not an error: the reply is null for a scorecard and an empty
    // list for sections, while the writing commands refuse.
    EXPECT_EQ(f.ok("get_scorecard", {{"meetingId", "meeting-none"}}), Json());
    EXPECT_EQ(f.ok("get_scorecard_sections", {{"scorecardId", "scorecard-none"}}), Json::array());
    EXPECT_EQ(f.err("save_scorecard_section_content", {{"sectionId", "ssec-none"}, {"content", "x"}}),
              "Section ssec-none not found");
    EXPECT_EQ(f.err("dismiss_scorecard_regeneration", {{"scorecardId", "scorecard-none"}, {"vacancyId", ""}}),
              "Scorecard scorecard-none not found");
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM scorecards"), "0\n");

    // A provider that needs a key, with no key stored: the run fails with the text the pages look for.
    f.t.exec("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('2', 'openrouter', 'm', 'w')");
    // The start itself succeeds. The missing key is found inside the run and reaches the page only
    // through the event. The key the fixture sets for the gateway does not stand in for the
    // provider's.
    auto id = f.ok("generate_scorecard", {{"meetingId", meeting}});
    auto failed = f.wait_event({"scorecard-generation-failed"});
    // Unlike the completed event, this one has an error text and no status or counts.
    EXPECT_EQ(failed.dump(), Json({{"meeting_id", meeting},
                                   {"scorecard_id", id},
                                   {"error", "API key not found for openrouter"},
                                   {"event", "scorecard-generation-failed"}})
                                 .dump());
    EXPECT_EQ(f.event_names(),
              (std::vector<std::string>{"scorecard-generation-started", "scorecard-generation-failed"}));
    EXPECT_EQ(f.rows("SELECT status, error FROM scorecards"), "failed|API key not found for openrouter\n");
    // The sections were stored before the key was looked up and stay pending with NULL content;
    // DISTINCT folds the five equal rows into one line.
    EXPECT_EQ(f.rows("SELECT DISTINCT status, content FROM scorecard_sections"), "pending|NULL\n");
    EXPECT_EQ(f.chat.requests().size(), 0u);

    // Unknown scorecard or block: the command refuses, nothing starts.
    const std::string sections = f.rows("SELECT * FROM scorecard_sections ORDER BY id");
    // The error comes as the reply of the command, in contrast to the missing key above, and the
    // sections are compared afterwards to show that nothing was written.
    EXPECT_EQ(
        f.err("generate_missing_scorecard_block",
              {{"scorecardId", "scorecard-none"}, {"blockId", "sblk-default-facts"}, {"meetingId", meeting}}),
        "Scorecard scorecard-none not found");
    EXPECT_EQ(f.err("generate_missing_scorecard_block",
                    {{"scorecardId", id}, {"blockId", "sblock-none"}, {"meetingId", meeting}}),
              "Block sblock-none not found");
    EXPECT_EQ(f.rows("SELECT * FROM scorecard_sections ORDER BY id"), sections);

    // Unknown block: the task stops before writing anything.
    ServiceContext ctx{*f.t.db, &f.h.app(), f.llm.gateway, {}, std::make_shared<LiveRuns>()};
    // Goes to the service directly, since the command refuses an unknown block before this code is
    // reached. The context has its own empty LiveRuns, separate from the one the commands use.
    EXPECT_EQ(ScorecardService::generate_new_block(ctx, id.get<std::string>(), "sblock-none", meeting, "t",
                                                   std::nullopt, std::nullopt)
                  .error(),
              "Block sblock-none not found");
    // Unknown scorecard: the section cannot be stored, so nothing is announced.
    f.events.clear();
    auto unknown = ScorecardService::generate_new_block(ctx, "scorecard-none", "sblk-default-facts", meeting,
                                                        "t", std::nullopt, std::nullopt);
    // Only the prefix is compared; what follows it is the reason the store gave.
    EXPECT_TRUE(unknown.error().starts_with("Failed to create section: ")) << unknown.error();
    EXPECT_TRUE(f.event_names().empty());
    // Still the five pending sections of the run without a key.
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM scorecard_sections"), "5\n");
}

}  // namespace
}  // namespace tavelo::scorecards::testing
