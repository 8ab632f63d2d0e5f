// Bad input to the block, vacancy and candidate commands: unknown ids, ids of another kind, empty and
// over-long texts, Cyrillic and emoji. Each gets its text, and nothing is half-written.
#include "tests/scorecards/command_fixture.h"

#include <vector>

using tavelo::util::Json;

namespace tavelo::scorecards::testing {
namespace {

// Everything the commands can write, to show a refused call changed nothing.
std::string stored(CommandFixture& f) {
    // Five ordered dumps are joined into one string, so a single comparison covers all the tables,
    // and equal contents give equal text. Blocks are read by named columns, so a change to another
    // column of theirs, such as position, would not show here.
    return f.rows("SELECT id, name, prompt, usage_count, updated_at FROM scorecard_blocks ORDER BY id") +
           f.rows("SELECT * FROM vacancies ORDER BY id") + f.rows("SELECT * FROM candidates ORDER BY id") +
           f.rows("SELECT * FROM vacancy_scorecard_blocks ORDER BY 1, 2") +
           f.rows("SELECT * FROM interview_scorecard_blocks ORDER BY 1, 2");
}

// Real ids of a meeting, a vacancy and a candidate are made first, so that each can be passed
// where another kind is expected. The whole table then runs against one store, which works because
// a refused call has to leave that store as it was.
TEST(BlockBadInput, RefusedCallsReplyTheirTextAndStoreNothing) {
    CommandFixture f;
    const std::string meeting = f.meeting();
    const std::string vacancy =
        f.ok("create_vacancy", {{"name", "V"}, {"description", ""}}).get<std::string>();
    const std::string candidate =
        f.ok("create_candidate", {{"name", "C"}, {"cvText", ""}}).get<std::string>();
    // Each text is one character over its bound: 1001 against 1000 and 1000001 against 1000000.
    // The letters are ASCII, so bytes and characters are the same number here.
    const std::string long_name(1001, 'n');
    const std::string long_text(1'000'001, 't');

    // `error` is the whole text, or, ending in ": ", the command's part before the store's foreign-key text.
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // An id of another kind must get the same text as an invented one, so get_vacancy with the
    // candidate's id says "Vacancy not found". The update_library_block row has both an unknown id
    // and a long name and expects the length text, so the length has to be checked before the
    // block is looked up.
    const std::vector<Case> cases = {
        {"get_vacancy", {{"vacancyId", "vacancy-none"}}, "Vacancy not found"},
        {"get_vacancy", {{"vacancyId", candidate}}, "Vacancy not found"},
        {"get_candidate", {{"candidateId", vacancy}}, "Candidate not found"},
        {"update_candidate",
         {{"candidateId", "candidate-none"}, {"name", "x"}, {"cvText", ""}},
         "Candidate not found"},
        {"attach_library_block",
         {{"vacancyId", candidate}, {"blockId", "sblk-default-facts"}},
         "Failed to attach library block: "},
        {"attach_library_block",
         {{"vacancyId", vacancy}, {"blockId", meeting}},
         "Failed to attach library block: "},
        {"create_custom_block",
         {{"vacancyId", "vacancy-none"}, {"name", "x"}, {"prompt", "y"}},
         "Failed to create custom block: "},
        {"add_interview_block",
         {{"meetingId", vacancy}, {"blockId", "sblk-default-facts"}},
         "Failed to add interview block: "},
        {"add_interview_block",
         {{"meetingId", meeting}, {"blockId", "sblock-none"}},
         "Failed to add interview block: "},
        {"get_interview_blocks", {{"meetingId", candidate}}, "Failed to init interview blocks: "},
        {"create_interview_custom_block",
         {{"meetingId", "meeting-none"}, {"name", "x"}, {"prompt", "y"}},
         "Failed to add block to interview: "},
        {"create_vacancy",
         {{"name", long_name}, {"description", ""}},
         "Name is too long (at most 1000 characters)"},
        {"create_vacancy",
         {{"name", "W"}, {"description", long_text}},
         "Description is too long (at most 1000000 characters)"},
        {"create_candidate",
         {{"name", long_name}, {"cvText", ""}},
         "Name is too long (at most 1000 characters)"},
        {"update_candidate",
         {{"candidateId", candidate}, {"name", "C"}, {"cvText", long_text}},
         "CV text is too long (at most 1000000 characters)"},
        {"create_library_block",
         {{"name", "x"}, {"prompt", long_text}},
         "Prompt is too long (at most 1000000 characters)"},
        {"update_library_block",
         {{"blockId", "sblock-none"}, {"name", long_name}, {"prompt", ""}},
         "Name is too long (at most 1000 characters)"},
        {"create_custom_block",
         {{"vacancyId", vacancy}, {"name", long_name}, {"prompt", ""}},
         "Name is too long (at most 1000 characters)"},
        {"create_interview_custom_block",
         {{"meetingId", meeting}, {"name", "x"}, {"prompt", long_text}},
         "Prompt is too long (at most 1000000 characters)"},
    };
    const std::string before = stored(f);
    for (const auto& c : cases) {
        // Some arguments hold a million letters, so the trace takes just the first 120 characters
        // of their dump.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 120));
        auto text = f.err(c.command, c.args);
        // Texts ending in ": " are matched at both ends: the command's own words first, SQLite's
        // foreign-key message last, with whatever lies between left open. The other texts must
        // match whole.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.error) && text.ends_with("FOREIGN KEY constraint failed")) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
        // The check sits inside the loop so that a stray write is reported under the call that
        // made it. The snapshot is not renewed, so later rows would then fail too; the first
        // failure is the one to look at.
        EXPECT_EQ(stored(f), before);
    }
    // A mistyped argument is refused before the body runs, naming the command and the key.
    auto mistyped =
        f.err("toggle_vacancy_block", {{"vacancyId", vacancy}, {"blockId", "x"}, {"enabled", "no"}});
    // The block id "x" is unknown as well, yet the error has to name the key "enabled", which
    // shows that argument types are checked before ids are looked up. Just the two names are
    // searched for, leaving the wording free.
    EXPECT_NE(mistyped.find("toggle_vacancy_block"), std::string::npos) << mistyped;
    EXPECT_NE(mistyped.find("enabled"), std::string::npos) << mistyped;
    EXPECT_EQ(stored(f), before);
}

TEST(BlockBadInput, WritesOnUnknownIdsAreRefusedOrHarmlessAndChangeNothing) {
    CommandFixture f;
    const std::string meeting = f.meeting();
    const std::string vacancy =
        f.ok("create_vacancy", {{"name", "V"}, {"description", ""}}).get<std::string>();
    // The first read of an interview stores its block list, so it has to come before the snapshot.
    // It also gives the remove_interview_block row a real default link that the call must leave in
    // place.
    f.ok("get_interview_blocks", {{"meetingId", meeting}});
    const std::string before = stored(f);
    // Far longer than the 300 characters an error may echo: the expected text holds 300 letters,
    // one ellipsis character and then " not found".
    const std::string huge(100'000, 'x');
    // A change that would be lost says so; removals of what is not there, and a default block left as it
    // is, stay null. An echoed id is cut.
    struct Case {
        const char* command;
        Json args;
        std::optional<std::string> error;  // none: a null reply
    };
    // Which id gets named depends on what is missing. In toggle_vacancy_block a wrong vacancy
    // gives "Vacancy not found" and a wrong block names the block, while
    // set_interview_block_visibility names the block even when the meeting id is the wrong one.
    const std::vector<Case> calls = {
        {"update_library_block",
         {{"blockId", "sblock-none"}, {"name", "x"}, {"prompt", "y"}},
         "Block sblock-none not found"},
        {"update_library_block",
         {{"blockId", "sblk-default-facts"}, {"name", "x"}, {"prompt", "y"}},
         std::nullopt},
        {"toggle_vacancy_block",
         {{"vacancyId", vacancy}, {"blockId", "sblock-none"}, {"enabled", false}},
         "Block sblock-none not found"},
        {"toggle_vacancy_block",
         {{"vacancyId", meeting}, {"blockId", "sblk-default-facts"}, {"enabled", false}},
         "Vacancy not found"},
        {"set_interview_block_visibility",
         {{"meetingId", vacancy}, {"blockId", "sblk-default-facts"}, {"visible", false}},
         "Block sblk-default-facts not found"},
        {"set_interview_block_visibility",
         {{"meetingId", meeting}, {"blockId", huge}, {"visible", false}},
         "Block " + std::string(300, 'x') + "\u2026 not found"},
        {"save_scorecard_section_content",
         {{"sectionId", "ssec-none"}, {"content", "x"}},
         "Section ssec-none not found"},
        {"dismiss_scorecard_regeneration",
         {{"scorecardId", "scorecard-none"}, {"vacancyId", vacancy}},
         "Scorecard scorecard-none not found"},
        {"delete_library_block", {{"blockId", "sblock-none"}}, std::nullopt},
        {"remove_custom_block",
         {{"vacancyId", "vacancy-none"}, {"blockId", "sblk-default-facts"}},
         std::nullopt},
        {"remove_interview_block", {{"meetingId", meeting}, {"blockId", "sblk-default-facts"}}, std::nullopt},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.command);
        // A default Json is null, so the calls without an error text must reply exactly null; an
        // empty object or string would fail.
        if (c.error)
            EXPECT_EQ(f.err(c.command, c.args), *c.error);
        else
            EXPECT_EQ(f.ok(c.command, c.args), Json());
        EXPECT_EQ(stored(f), before);
    }
    // Reading is more lenient than writing: a meeting's id given as the vacancy is no error and
    // gives an empty list.
    EXPECT_EQ(f.ok("get_vacancy_blocks", {{"vacancyId", meeting}}), Json::array());
}

// Each pair goes through four creating commands and is read back through the matching read
// commands. The names in the table must differ from each other, because each also names a vacancy
// in the same store and a second vacancy with the same name is refused.
TEST(BlockBadInput, TextsAreStoredAsSentWhateverTheyHold) {
    CommandFixture f;
    const std::string meeting = f.meeting();
    // Empty and blank texts are kept untrimmed; Cyrillic and emoji come back byte for byte; a name of 1000
    // Cyrillic letters (2000 bytes) is within the bound, which counts characters.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"", ""},
        {"  Опыт  ", "\tОцени опыт 🚀\n"},
        {"👩🏽‍💻 Навыки", "Ёё «кавычки» — тире"},
        {[] {
             // Built in a loop because the fill constructor of std::string repeats a single char,
             // while this letter takes two bytes in UTF-8.
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "ж";
             return s;
         }(),
         "p"},
    };
    for (const auto& [name, prompt] : texts) {
        // The cut counts bytes: 40 bytes are exactly twenty of the two-byte letters, so the long
        // name is not split inside a letter.
        SCOPED_TRACE(name.substr(0, 40));
        auto id = f.ok("create_library_block", {{"name", name}, {"prompt", prompt}}).get<std::string>();
        auto custom = f.ok("create_interview_custom_block",
                           {{"meetingId", meeting}, {"name", name}, {"prompt", prompt}})
                          .get<std::string>();
        // A block made for an interview is stored in the library too, so both ids are looked up in
        // the same list.
        for (const auto& block_id : {id, custom}) {
            // The comparisons below run just for a matching id; without this flag a block absent
            // from the library would pass unnoticed.
            bool found = false;
            for (const auto& b : f.ok("get_block_library"))
                if (b["id"] == block_id) {
                    found = true;
                    EXPECT_EQ(b["name"], name);
                    EXPECT_EQ(b["prompt"], prompt);
                }
            EXPECT_TRUE(found) << block_id;
        }
        // The pair's second text serves as the description here and as the CV below. The first
        // pair makes a vacancy and a candidate with empty names, which are accepted.
        auto vacancy = f.ok("create_vacancy", {{"name", name}, {"description", prompt}}).get<std::string>();
        EXPECT_EQ(f.ok("get_vacancy", {{"vacancyId", vacancy}})["description"], prompt);
        auto candidate = f.ok("create_candidate", {{"name", name}, {"cvText", prompt}}).get<std::string>();
        auto read = f.ok("get_candidate", {{"candidateId", candidate}});
        EXPECT_EQ(read["name"], name);
        EXPECT_EQ(read["cv_text"], prompt);
    }
}

}  // namespace
}  // namespace tavelo::scorecards::testing
