// The pages' road through vacancies, candidates and blocks, through `tavelo --headless`: every reply, and
// the rows stored after each step.
#include "tests/scorecards/sqlite_rows.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;

// Takes the value out of a successful reply. A reply without "ok" records a failure but does not
// stop the test, and null comes back, so ids that later steps depend on are asserted by the
// caller.
Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    return reply.value("ok", Json());
}

bool is_id(const Json& value, const std::string& prefix) {
    // The pattern is a version 4 UUID in lowercase: the third group starts with 4 and the fourth
    // with 8, 9, a or b. Being static, it is compiled once.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    if (!value.is_string()) return false;
    // The prefix is tested first, which keeps the substr that follows within the string. For
    // "vacancy-" the remaining 36 characters must be the UUID and nothing else.
    auto text = value.get<std::string>();
    return text.starts_with(prefix) && std::regex_match(text.substr(prefix.size()), uuid);
}

// id, visible, is_custom of each block of an interview list.
std::string interview_list(const Json& blocks) {
    // One line for each block, in the order of the reply, so comparing two such texts checks the
    // order as well. Flags are JSON booleans here, as in "sblk-default-facts|true|false", while
    // the SQL rows show them as 1 and 0.
    std::string out;
    for (const auto& b : blocks)
        out += b["id"].get<std::string>() + "|" + b["visible"].dump() + "|" + b["is_custom"].dump() + "\n";
    return out;
}

// This is the order in which the commands list the default blocks. The SQL check of the vacancy's
// links sorts by id instead, which puts concerns first.
const char* kDefaults[] = {"sblk-default-experience", "sblk-default-key-points", "sblk-default-concerns",
                           "sblk-default-facts", "sblk-default-skills"};

TEST(BlocksRoad, VacancyLibraryCandidateInterview) {
    AppFolders folders;
    // The log level is set because the end of the test reads the log and relies on what info
    // writes and leaves out.
    HeadlessSession s(folders, {{"TAVELO_LOG", "info"}});
    const auto db = folders.app_data() / "tavelo.sqlite";
    // The rows are read from the database file itself and not through the session, so they show
    // what the app has really committed.
    auto rows = [&](const std::string& sql) { return sqlite_rows(db, sql); };

    // A vacancy starts with the five default blocks, enabled, linked at its creation time.
    auto vacancy =
        ok(s.call("create_vacancy", {{"name", "Backend-разработчик"}, {"description", "Go, PostgreSQL"}}));
    // An assertion, not an expectation, since the later steps all build on this id.
    ASSERT_TRUE(is_id(vacancy, "vacancy-")) << vacancy;
    const std::string vacancy_id = vacancy.get<std::string>();
    auto stored_vacancy = ok(s.call("get_vacancy", {{"vacancyId", vacancy_id}}));
    EXPECT_EQ(stored_vacancy["name"], "Backend-разработчик");
    EXPECT_EQ(stored_vacancy["description"], "Go, PostgreSQL");
    EXPECT_EQ(stored_vacancy["created_at"], stored_vacancy["updated_at"]);
    EXPECT_EQ(ok(s.call("get_vacancies")), Json::array({stored_vacancy}));
    // The last column compares the creation times of link and vacancy inside SQL, so "|1|1" means
    // enabled and made at the same time, with no clock value in the test.
    EXPECT_EQ(rows("SELECT l.scorecard_block_id, l.enabled, l.created_at = v.created_at FROM "
                   "vacancy_scorecard_blocks l "
                   "JOIN vacancies v ON v.id = l.vacancy_id ORDER BY l.scorecard_block_id"),
              "sblk-default-concerns|1|1\nsblk-default-experience|1|1\nsblk-default-facts|1|1\n"
              "sblk-default-key-points|1|1\nsblk-default-skills|1|1\n");

    // A library block at the next position, unused.
    auto block =
        ok(s.call("create_library_block", {{"name", "Системный дизайн"}, {"prompt", "Оцени дизайн систем"}}));
    ASSERT_TRUE(is_id(block, "sblock-")) << block;
    const std::string block_id = block.get<std::string>();
    // Reading the expected row: not a default block, position 5 after the five defaults, used 0
    // times, and both times equal because nothing has updated it yet.
    EXPECT_EQ(rows("SELECT name, prompt, is_default, position, usage_count, created_at = updated_at "
                   "FROM scorecard_blocks WHERE id = '" +
                   block_id + "'"),
              "Системный дизайн|Оцени дизайн систем|0|5|0|1\n");
    // The library list leaves the default blocks out: one block here, while the five defaults come
    // from their own command.
    auto library = ok(s.call("get_block_library"));
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["id"], block_id);
    EXPECT_EQ(ok(s.call("get_default_scorecard_blocks")).size(), 5u);

    // Attached to the vacancy, then switched off: listed last, disabled.
    EXPECT_EQ(ok(s.call("attach_library_block", {{"vacancyId", vacancy_id}, {"blockId", block_id}})), Json());
    EXPECT_EQ(ok(s.call("toggle_vacancy_block",
                        {{"vacancyId", vacancy_id}, {"blockId", block_id}, {"enabled", false}})),
              Json());
    auto vacancy_blocks = ok(s.call("get_vacancy_blocks", {{"vacancyId", vacancy_id}}));
    ASSERT_EQ(vacancy_blocks.size(), 6u) << vacancy_blocks;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(vacancy_blocks[i]["id"], kDefaults[i]);
        EXPECT_EQ(vacancy_blocks[i]["enabled"], true);
    }
    // Compared as text, which is stricter than comparing JSON values: 5 and 5.0 are equal as JSON
    // numbers but differ when dumped. A missing or an extra field fails too.
    EXPECT_EQ(vacancy_blocks[5].dump(), Json({{"id", block_id},
                                              {"name", "Системный дизайн"},
                                              {"prompt", "Оцени дизайн систем"},
                                              {"is_default", false},
                                              {"position", 5},
                                              {"enabled", false},
                                              {"vacancy_id", vacancy_id}})
                                            .dump());
    EXPECT_EQ(
        rows("SELECT enabled FROM vacancy_scorecard_blocks WHERE scorecard_block_id = '" + block_id + "'"),
        "0\n");

    // A candidate, and an interview linked to the candidate and the vacancy.
    auto candidate = ok(s.call("create_candidate", {{"name", "Анна Петрова"}, {"cvText", "5 лет Go"}}));
    ASSERT_TRUE(is_id(candidate, "candidate-")) << candidate;
    const std::string candidate_id = candidate.get<std::string>();
    // An update sends the name along with the CV, even though just the CV changes, from 5 years to
    // 6.
    EXPECT_EQ(ok(s.call("update_candidate",
                        {{"candidateId", candidate_id}, {"name", "Анна Петрова"}, {"cvText", "6 лет Go"}})),
              Json());
    auto stored_candidate = ok(s.call("get_candidate", {{"candidateId", candidate_id}}));
    EXPECT_EQ(stored_candidate["cv_text"], "6 лет Go");
    EXPECT_EQ(ok(s.call("get_candidates")), Json::array({stored_candidate}));

    auto meeting = ok(s.call("api_create_interview", {{"title", "Собеседование"}}));
    ASSERT_TRUE(meeting.is_string());
    const std::string meeting_id = meeting.get<std::string>();
    ok(s.call("api_update_interview_recruitment", {{"meetingId", meeting_id},
                                                   {"candidateId", candidate_id},
                                                   {"vacancyId", vacancy_id},
                                                   {"title", "Собеседование"}}));
    // The ids are compared inside SQL, so "1|1" means that both links of the interview were stored
    // as sent.
    EXPECT_EQ(rows("SELECT candidate_id = '" + candidate_id + "', vacancy_id = '" + vacancy_id +
                   "' FROM meetings WHERE id = '" + meeting_id + "'"),
              "1|1\n");

    // The interview's blocks come from the vacancy: defaults visible, the switched-off one hidden and custom.
    std::string expected;
    // The list is built up by hand as the vacancy's blocks should arrive. The same text is used
    // again after the rebuild, so it has to stay free of the interview's own block.
    for (const char* id : kDefaults) expected += std::string(id) + "|true|false\n";
    expected += block_id + "|false|true\n";
    auto blocks = ok(s.call("get_interview_blocks", {{"meetingId", meeting_id}, {"vacancyId", vacancy_id}}));
    EXPECT_EQ(interview_list(blocks), expected);
    // Six links in all, five of them visible and one custom: the sums count the flags that are 1.
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(visible), SUM(is_custom) FROM interview_scorecard_blocks WHERE "
                   "meeting_id = '" +
                   meeting_id + "'"),
              "6|5|1\n");
    // A second read with no vacancy keeps the list as it is.
    EXPECT_EQ(ok(s.call("get_interview_blocks", {{"meetingId", meeting_id}, {"vacancyId", nullptr}})),
              blocks);

    // A block made for the interview: visible, custom, last; in the library, unused.
    auto own = ok(s.call("create_interview_custom_block",
                         {{"meetingId", meeting_id}, {"name", "Мотивация 🚀"}, {"prompt", ""}}));
    ASSERT_TRUE(is_id(own, "sblock-")) << own;
    const std::string own_id = own.get<std::string>();
    // The vacancy is passed again, but the interview already has a list, so the read must return
    // that one with the new block in it and not build it afresh.
    auto with_own =
        ok(s.call("get_interview_blocks", {{"meetingId", meeting_id}, {"vacancyId", vacancy_id}}));
    EXPECT_EQ(interview_list(with_own), expected + own_id + "|true|true\n");
    // Position 6 follows the library block at 5. Making a block for an interview does not count as
    // a use, so the counter stays at 0.
    EXPECT_EQ(rows("SELECT position, usage_count FROM scorecard_blocks WHERE id = '" + own_id + "'"),
              "6|0\n");

    // Rebuilt from the vacancy: the interview's own block leaves the interview, not the library.
    EXPECT_EQ(ok(s.call("reinit_interview_blocks", {{"meetingId", meeting_id}, {"vacancyId", vacancy_id}})),
              Json());
    EXPECT_EQ(interview_list(
                  ok(s.call("get_interview_blocks", {{"meetingId", meeting_id}, {"vacancyId", vacancy_id}}))),
              expected);
    // The two are the block made for the library and the one made for the interview, which
    // outlives its link.
    EXPECT_EQ(ok(s.call("get_block_library")).size(), 2u);
    EXPECT_EQ(
        rows("SELECT COUNT(*) FROM interview_scorecard_blocks WHERE scorecard_block_id = '" + own_id + "'"),
        "0\n");
    // The session is ended before the log is read, so that no line is still to be written.
    EXPECT_EQ(s.finish(), 0);

    // At info level the log holds ids only: no names, prompts or CVs.
    std::string log;
    // All files in the log folder are joined, so the search does not depend on their names or on
    // how many there are.
    for (const auto& entry : std::filesystem::directory_iterator(folders.log_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // This line must be present, which proves that the log was written and found; with an empty
    // log the searches below would pass without showing anything.
    EXPECT_NE(log.find("get_interview_blocks called with meeting_id: " + meeting_id), std::string::npos);
    for (const char* personal : {"Backend-разработчик", "Системный дизайн", "Оцени дизайн систем",
                                 "Анна Петрова", "6 лет Go", "Мотивация"})
        EXPECT_EQ(log.find(personal), std::string::npos) << personal;
}

}  // namespace
}  // namespace tavelo::scorecards::testing
