// The block, vacancy and interview edge cases that matter, each as a row: set up, one call, the reply,
// and what is stored afterwards.
#include "tests/scorecards/command_fixture.h"

#include <functional>
#include <optional>
#include <thread>
#include <vector>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

// One row of the table. The setup runs on a new store and returns the arguments, the command is
// called with them, the reply or the error is compared, and then the check reads what is stored.
struct EdgeCase {
    const char* name;
    // Prepares the store; returns the arguments of the call under test.
    std::function<Json(CommandFixture&)> setup;
    const char* command;
    // A row that gives nullptr here holds a JSON null, which the reply must equal; std::nullopt
    // holds nothing, so any successful reply passes. In rows with an error text this value is not
    // looked at.
    std::optional<Json> reply;  // the expected success reply (any when none), unless `error` is set
    const char* error;          // the expected error text, up to the store's own text; or nullptr
    std::function<void(CommandFixture&)> check;
};

// The update time is read as well, so a write that put the same name and prompt back would still
// show if it moved the time.
const char* kDefaultRow =
    "SELECT name, prompt, updated_at FROM scorecard_blocks WHERE id = 'sblk-default-facts'";

std::string library_block(CommandFixture& f, const std::string& name) {
    return f.ok("create_library_block", {{"name", name}, {"prompt", "p"}}).get<std::string>();
}

TEST(BlockEdgeCases, Table) {
    // Captured by reference by the first two rows: the setup fills it and the check of the same
    // row reads it. A new row that uses it must fill it in its own setup, since the value left by
    // an earlier row describes another store.
    std::string before;  // a stored state the check compares against
    const std::vector<EdgeCase> cases = {
        {"update of a default block changes nothing",
         [&](CommandFixture& f) {
             before = f.rows(kDefaultRow);
             return Json{{"blockId", "sblk-default-facts"}, {"name", "Hacked"}, {"prompt", "x"}};
         },
         "update_library_block", nullptr, nullptr,
         [&](CommandFixture& f) { EXPECT_EQ(f.rows(kDefaultRow), before); }},
        {"delete of a default block changes nothing, links included",
         [&](CommandFixture& f) {
             // Creating a vacancy links it to the default blocks, which gives the delete some
             // links it could wrongly take away.
             f.ok("create_vacancy", {{"name", "V"}, {"description", ""}});
             before =
                 f.rows("SELECT vacancy_id, scorecard_block_id FROM vacancy_scorecard_blocks ORDER BY 2");
             return Json{{"blockId", "sblk-default-facts"}};
         },
         "delete_library_block", nullptr, nullptr,
         [&](CommandFixture& f) {
             EXPECT_NE(f.rows(kDefaultRow), "");
             EXPECT_EQ(
                 f.rows("SELECT vacancy_id, scorecard_block_id FROM vacancy_scorecard_blocks ORDER BY 2"),
                 before);
         }},
        {"a duplicate vacancy leaves no row and no links behind",
         [](CommandFixture& f) {
             f.ok("create_vacancy", {{"name", "Backend"}, {"description", "first"}});
             return Json{{"name", "Backend"}, {"description", "second"}};
         },
         "create_vacancy", nullptr, "A vacancy with this name already exists",
         [](CommandFixture& f) {
             EXPECT_EQ(f.rows("SELECT description FROM vacancies"), "first\n");
             // Five are the links of the first vacancy alone; had the refused call left its own
             // behind, there would be ten.
             EXPECT_EQ(f.rows("SELECT COUNT(*) FROM vacancy_scorecard_blocks"), "5\n");
         }},
        {"names differing only in case or a trailing blank are different vacancies",
         [](CommandFixture& f) {
             f.ok("create_vacancy", {{"name", "Backend"}, {"description", ""}});
             f.ok("create_vacancy", {{"name", "backend"}, {"description", ""}});
             return Json{{"name", "Backend "}, {"description", ""}};
         },
         "create_vacancy", std::nullopt, nullptr,
         [](CommandFixture& f) {
             // Names are compared exactly, so all three vacancies exist, and with five default
             // links each that makes 15.
             EXPECT_EQ(f.rows("SELECT COUNT(*) FROM vacancy_scorecard_blocks"), "15\n");
         }},
        {"re-adding a block raises usage_count and keeps the row's flags",
         [](CommandFixture& f) {
             // The block is added once and hidden here, and the call under test adds it again. The
             // count therefore ends at 2, while the single link must still read 0 for visible; a
             // second link would show as another line.
             auto m = f.meeting();
             auto b = library_block(f, "Mine");
             f.ok("add_interview_block", {{"meetingId", m}, {"blockId", b}});
             f.ok("set_interview_block_visibility", {{"meetingId", m}, {"blockId", b}, {"visible", false}});
             return Json{{"meetingId", m}, {"blockId", b}};
         },
         "add_interview_block", nullptr, nullptr,
         [](CommandFixture& f) {
             EXPECT_EQ(f.rows("SELECT usage_count FROM scorecard_blocks WHERE name = 'Mine'"), "2\n");
             EXPECT_EQ(f.rows("SELECT visible, is_custom FROM interview_scorecard_blocks"), "0|1\n");
         }},
        {"a failure part-way through a rebuild keeps the old blocks",
         [](CommandFixture& f) {
             auto m = f.meeting();
             f.ok("get_interview_blocks", {{"meetingId", m}});
             f.ok("create_interview_custom_block", {{"meetingId", m}, {"name", "Own"}, {"prompt", "p"}});
             f.ok("set_interview_block_visibility",
                  {{"meetingId", m}, {"blockId", "sblk-default-skills"}, {"visible", false}});
             // The trigger aborts the insert of the Concerns link. SQLite's ABORT undoes just the
             // statement that raised it, so changes made by earlier statements of the rebuild are
             // undone only if the command rolls the whole of it back.
             EXPECT_EQ(f.rows("CREATE TRIGGER fail_third AFTER INSERT ON interview_scorecard_blocks "
                              "WHEN NEW.scorecard_block_id = 'sblk-default-concerns' "
                              "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"),
                       "");
             return Json{{"meetingId", m}, {"vacancyId", nullptr}};
         },
         "reinit_interview_blocks", nullptr, "Failed to reinit interview blocks: ",
         [](CommandFixture& f) {
             // Hidden Skills and the interview's own block tell the old list from a rebuilt one,
             // which would show Skills as visible and have no "Own". Defaults sort first, by
             // position.
             EXPECT_EQ(f.rows("SELECT b.name, l.visible, l.is_custom FROM interview_scorecard_blocks l "
                              "JOIN scorecard_blocks b ON b.id = l.scorecard_block_id "
                              "ORDER BY b.is_default DESC, b.position"),
                       "Experience|1|0\nKey Points|1|0\nConcerns|1|0\nFacts|1|0\nSkills|0|0\nOwn|1|1\n");
         }},
        {"a vacancy with no links gives an empty interview list and stores nothing",
         [](CommandFixture& f) {
             auto v = f.ok("create_vacancy", {{"name", "Empty"}, {"description", ""}}).get<std::string>();
             // All five default links are taken off, so the vacancy exists but has nothing to
             // copy. The interview must then stay empty and not fall back to the defaults, as it
             // does when no vacancy is given.
             for (const char* b : {"experience", "key-points", "concerns", "facts", "skills"})
                 f.ok("remove_custom_block",
                      {{"vacancyId", v}, {"blockId", std::string("sblk-default-") + b}});
             return Json{{"meetingId", f.meeting()}, {"vacancyId", v}};
         },
         "get_interview_blocks", Json::array(), nullptr,
         [](CommandFixture& f) {
             EXPECT_EQ(f.rows("SELECT COUNT(*) FROM interview_scorecard_blocks"), "0\n");
         }},
        {"a disabled link stays disabled on re-attach",
         [](CommandFixture& f) {
             auto v = f.ok("create_vacancy", {{"name", "V"}, {"description", ""}}).get<std::string>();
             // The link is switched off before the call attaches the same block again. That call
             // succeeds with a null reply, as a first attachment does, but must not turn the link
             // back on.
             f.ok("toggle_vacancy_block",
                  {{"vacancyId", v}, {"blockId", "sblk-default-facts"}, {"enabled", false}});
             return Json{{"vacancyId", v}, {"blockId", "sblk-default-facts"}};
         },
         "attach_library_block", nullptr, nullptr,
         [](CommandFixture& f) {
             EXPECT_EQ(f.rows("SELECT enabled FROM vacancy_scorecard_blocks WHERE scorecard_block_id = "
                              "'sblk-default-facts'"),
                       "0\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row keeps vacancy names, counts and the failing trigger from
        // reaching the next one.
        CommandFixture f;
        Json args = c.setup(f);
        auto reply = f.h.call(c.command, args);
        if (c.error) {
            ASSERT_FALSE(reply.ok) << reply.value.dump();
            EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << reply.value.dump();
            // The ending shows that the failure came from the trigger and not from some other
            // error that happens to share the command's opening words.
            if (std::string_view(c.command) == "reinit_interview_blocks") {
                EXPECT_TRUE(reply.value.get<std::string>().ends_with("injected failure"))
                    << reply.value.dump();
            }
        } else {
            ASSERT_TRUE(reply.ok) << reply.value.dump();
            if (c.reply) {
                EXPECT_EQ(reply.value, *c.reply);
            }
        }
        c.check(f);
    }
}

// Two first reads of one interview at once: both succeed and the interview has each block once.
TEST(BlockEdgeCases, ConcurrentFirstReads) {
    CommandFixture f;
    auto m = f.meeting();
    std::vector<tavelo::testing::CommandReply> replies(4);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the references stay valid, and
    // each thread writes just its own element. The replies are read after all threads are joined.
    for (auto& r : replies)
        threads.emplace_back([&] { r = f.h.call("get_interview_blocks", {{"meetingId", m}}); });
    for (auto& t : threads) t.join();
    for (const auto& r : replies) {
        ASSERT_TRUE(r.ok) << r.value.dump();
        EXPECT_EQ(r.value.size(), 5u);
    }
    // The replies alone could look right while links were stored more than once; four reads each
    // storing a list of their own would leave up to 20 rows.
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM interview_scorecard_blocks"), "5\n");
}

}  // namespace
}  // namespace tavelo::scorecards::testing
