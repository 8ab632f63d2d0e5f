/*
 * Checks the embedded schema migrations against real SQLite files: fresh ones, ones stopped at an
 * earlier step, and ones that were tampered with, damaged or out of room. A case takes one of two
 * routes. It either starts from a TestDatabase that is already fully migrated, alters it and opens
 * it again, or it applies a prefix of the list with run_migrations on a raw connection and then
 * attempts more. The rows of schema_migrations are the main evidence of what was applied and what
 * was rolled back. The CandidateNameMove cases cover a separate data step that turns names on
 * meetings into linked candidate rows.
 */
#include "database/migrations.h"
#include "database/database_setup.h"
#include "database/default_blocks.h"
#include "database/migration_runner.h"
#include "db_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tavelo::database {
namespace {

using testing::TestDatabase;
namespace fs = std::filesystem;

// Counts the bytes that do not continue a UTF-8 sequence, which in valid UTF-8 gives the number of
// code points. The em dash is E2 80 94: E2 masks to C0 and counts, while 80 and 94 mask to 80 and
// do not, so three bytes add 1.
std::size_t count_code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// Opens a raw connection that may create the file, as a fixture builder would.
std::unique_ptr<Connection> raw_connection(const std::string& path) {
    // ReadWriteCreate matters here because the callers pass a path in a new temporary directory
    // where no file exists yet.
    auto connection = Connection::open(path, OpenMode::ReadWriteCreate);
    // Throws because googletest's ASSERT macros work only in functions that return void; the
    // exception fails the calling test.
    if (!connection) throw std::runtime_error(connection.error());
    (void)(*connection)->exec("PRAGMA foreign_keys = ON;");
    // The unique_ptr cannot be copied, so it is moved out of the result and the caller becomes the
    // owner.
    return std::move(connection).value();
}

// Copies the first count entries, which gives the list as it stood at an earlier schema version.
// count must not exceed the number of embedded migrations: it is not checked, and a larger value
// would run past the end.
std::vector<Migration> first_migrations(std::size_t count) {
    const auto& all = embedded_migrations();
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(Migrations, FreshDatabaseHasEveryTableAndTheSeededRows) {
    TestDatabase t;
    // scalar hands back text, so counts are compared with strings such as "19". A new migration
    // changes this number here, in the checksum count below and in the upgrade test.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM schema_migrations WHERE success = 1"), "19");
    // WAL mode is stored in the database file, so the answer holds for whichever connection asks.
    EXPECT_EQ(t.scalar("PRAGMA journal_mode"), "wal");
    // The inner SELECT sorts the names before group_concat joins them, so a new table has to be
    // added to the expected text in its alphabetical place.
    EXPECT_EQ(
        t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                 "ORDER BY name)"),
        "calendar_events,calendar_sync_state,candidates,interview_scorecard_blocks,meetings,schema_"
        "migrations,"
        "scorecard_blocks,scorecard_sections,scorecards,settings,transcript_chunks,transcript_settings,"
        "transcripts,vacancies,vacancy_scorecard_blocks");
    // The NOT LIKE filter drops the indexes SQLite makes itself for primary keys and unique
    // columns.
    EXPECT_EQ(t.scalar("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
              "idx_calendar_events_start_time");
    // In SQL, joining NULL with || makes the whole text NULL, so the nullable columns go through
    // ifnull. The row must exist from the start, disconnected and without a token.
    EXPECT_EQ(t.scalar("SELECT id || '|' || ifnull(last_sync_at, 'NULL') || '|' || is_connected || '|' || "
                       "ifnull(access_token, 'NULL') FROM calendar_sync_state"),
              "singleton|NULL|0|NULL");
    EXPECT_EQ(t.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('settings')"),
              "id,provider,model,whisperModel,apiKey,apiEndpoint");
    EXPECT_EQ(t.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('meetings')"),
              "id,title,created_at,updated_at,folder_path,candidate_name,vacancy_id,candidate_id");
    EXPECT_EQ(
        t.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('transcripts')"),
        "id,meeting_id,transcript,timestamp,summary,action_items,key_points,audio_start_time,audio_end_time,"
        "duration");
    // The five seeded blocks take positions 0 to 4, are marked default and start with no uses.
    // Their creation time is fixed text rather than the time of the run, which is why it can be
    // compared exactly.
    EXPECT_EQ(
        t.scalar(
            "SELECT group_concat(id || ':' || position || ':' || is_default || ':' || usage_count || ':' "
            "|| created_at, ',') FROM (SELECT * FROM scorecard_blocks ORDER BY position)"),
        "sblk-default-experience:0:1:0:2026-02-18T00:00:00Z,sblk-default-key-points:1:1:0:2026-02-18T00:00:"
        "00Z,"
        "sblk-default-concerns:2:1:0:2026-02-18T00:00:00Z,sblk-default-facts:3:1:0:2026-02-18T00:00:00Z,"
        "sblk-default-skills:4:1:0:2026-02-18T00:00:00Z");
    // Versions and descriptions as recorded, with 48-byte checksums and a measured time.
    EXPECT_EQ(
        t.scalar("SELECT version || ' ' || description FROM schema_migrations ORDER BY version LIMIT 1"),
        "20250916100000 initial schema");
    EXPECT_EQ(
        t.scalar("SELECT version || ' ' || description FROM schema_migrations ORDER BY version DESC LIMIT 1"),
        "20260219000000 improve scorecard block prompts");
    // length of a blob is its number of bytes. The execution time differs between runs, so it is
    // only required not to be negative.
    EXPECT_EQ(
        t.scalar(
            "SELECT COUNT(*) FROM schema_migrations WHERE length(checksum) = 48 AND execution_time >= 0"),
        "19");
}

// The prompts are compared with the lengths and characters the texts are known by, not only with our
// own constants: a lost apostrophe or line break would change them.
TEST(Migrations, DefaultPromptsAreByteExact) {
    TestDatabase t;
    // Lengths in code points, paired by index with kFinalDefaultBlocks. The loop runs to the
    // number of blocks, so a block added there needs its length added here; the two arrays below
    // follow the same rule.
    const std::size_t kFinalLengths[] = {342, 574, 663, 630, 653};
    for (std::size_t i = 0; i < kFinalDefaultBlocks.size(); ++i) {
        const auto& block = kFinalDefaultBlocks[i];
        std::string stored =
            t.scalar("SELECT prompt FROM scorecard_blocks WHERE id = '" + std::string(block.id) + "'");
        // Guards the path into the database: the text in the row must equal the constant, so
        // quoting in the SQL cannot have altered it.
        EXPECT_EQ(stored, block.prompt) << block.id;
        EXPECT_EQ(count_code_points(stored), kFinalLengths[i]) << block.id;
        EXPECT_NE(stored.back(), '\n') << block.id;
        EXPECT_EQ(t.scalar("SELECT name FROM scorecard_blocks WHERE id = '" + std::string(block.id) + "'"),
                  block.name);
    }
    // A length cannot reveal one character swapped for another: a hyphen in place of the em dash
    // would count the same. The dash is therefore searched for by itself.
    EXPECT_NE(kFinalDefaultBlocks[3].prompt.find("Do not interpret \u2014 only"), std::string_view::npos);
    EXPECT_TRUE(kFinalDefaultBlocks[1].prompt.ends_with(
        "- Prefers remote work format with occasional office visits"));
    // The first block has the same text in the second and the final set, hence 342 at the head of
    // both length lists.
    EXPECT_EQ(kSecondDefaultBlocks[0].prompt, kFinalDefaultBlocks[0].prompt);
    const std::size_t kSecondLengths[] = {342, 370, 457, 491, 435};
    for (std::size_t i = 0; i < kSecondDefaultBlocks.size(); ++i)
        EXPECT_EQ(count_code_points(kSecondDefaultBlocks[i].prompt), kSecondLengths[i]) << i;
    // The first set held seven blocks where the later ones hold five. A fresh database ends up
    // with the final texts, so the older sets are checked as constants and not through rows.
    const std::size_t kFirstLengths[] = {395, 423, 425, 378, 365, 397, 328};
    for (std::size_t i = 0; i < kFirstDefaultBlocks.size(); ++i)
        EXPECT_EQ(count_code_points(kFirstDefaultBlocks[i].prompt), kFirstLengths[i]) << i;
}

// Opens the same file a second time while the first handle still exists, then compares the
// bookkeeping and a user row with what was there before.
TEST(Migrations, SecondOpenRunsNothingAndKeepsRows) {
    TestDatabase t;
    t.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'x', 'a', 'b')");
    // Joins the install time and duration of all the rows into one text. A migration that ran
    // again and rewrote its row would be expected to change it.
    auto before = t.scalar("SELECT group_concat(installed_on || execution_time) FROM schema_migrations");
    auto again = DatabaseManager::open(t.path, t.credentials);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(t.scalar("SELECT group_concat(installed_on || execution_time) FROM schema_migrations"), before);
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM meetings"), "1");
}

// Bookkeeping that does not match this build stops the open with a text naming the version.
TEST(Migrations, RefusesUnknownChangedOrPartlyAppliedMigrations) {
    // A statement that spoils the bookkeeping, and the part of the error that must follow from it.
    struct Case {
        const char* tamper;
        const char* expected;
    };
    // The first case adds a version this build does not know. The second keeps the checksum at 48
    // bytes but zeroes it, so the content and not the length has to be compared. The third marks
    // two rows as failed, and the error must name the lower version.
    const Case cases[] = {
        {"INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (20990101000000, 'from the future', 1, x'00', 1)",
         "migration 20990101000000 was previously applied but is missing in the resolved migrations"},
        {"UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 20260103134440",
         "migration 20260103134440 was previously applied but has been modified"},
        {"UPDATE schema_migrations SET success = 0 WHERE version IN (20260211000000, 20260212000000)",
         "migration 20260211000000 is partially applied"},
    };
    // Each case gets its own database, because the damage stays in the file and would otherwise
    // decide the outcome of the next case.
    for (const auto& c : cases) {
        TestDatabase t;
        t.exec(c.tamper);
        auto reopened = DatabaseManager::open(t.path, t.credentials);
        ASSERT_FALSE(reopened) << c.tamper;
        // Searches for the text instead of comparing it whole, so the error may carry more words
        // around it.
        EXPECT_NE(reopened.error().find(c.expected), std::string::npos) << reopened.error();
    }
}

TEST(Migrations, FailingScriptRollsBackAndKeepsEarlierOnes) {
    tavelo::testing::TempDir dir;
    auto path = (dir.path() / "t.sqlite").string();
    auto connection = raw_connection(path);
    // Three good migrations come first, so the test can tell rolling back the failing one from
    // rolling back the whole run.
    auto list = first_migrations(3);
    // The first statement succeeds and the second fails on a missing table. This leaves a real
    // change, the table half, for the rollback to undo.
    list.push_back(
        Migration{20251010153942, "broken", "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);", {}});
    auto result = run_migrations(*connection, list);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("while executing migration 20251010153942"), std::string::npos)
        << result.error();
    EXPECT_NE(result.error().find("no such table: nowhere"), std::string::npos) << result.error();
    // Reads both facts in one row: how many migrations are recorded, and whether the table half
    // exists.
    auto stmt = connection->prepare_uncached(
        "SELECT (SELECT COUNT(*) FROM schema_migrations), (SELECT COUNT(*) FROM sqlite_master WHERE name = "
        "'half')");
    ASSERT_TRUE(stmt->step().value());
    // Three rows remain, so the good migrations were kept and the broken one was not recorded.
    EXPECT_EQ(sqlite3_column_int(stmt->raw(), 0), 3);
    // SQLite can roll back CREATE TABLE, so the table made by the first half of the script must be
    // gone too.
    EXPECT_EQ(sqlite3_column_int(stmt->raw(), 1), 0);
}

// A full disk during a migration: the step is rolled back with SQLite's own "full" error.
TEST(Migrations, FullDiskDuringMigrationRollsBack) {
    tavelo::testing::TempDir dir;
    auto path = (dir.path() / "t.sqlite").string();
    auto connection = raw_connection(path);
    // Nine migrations give the file its size; the remaining ones then have to find room.
    ASSERT_TRUE(run_migrations(*connection, first_migrations(9)));
    sqlite3_int64 page_count = 0;
    {
        // The inner scope ends the statement before the migrations run, so no half-read query
        // stays open on the connection.
        auto pages = connection->prepare_uncached("PRAGMA page_count");
        ASSERT_TRUE(pages->step().value());
        page_count = sqlite3_column_int64(pages->raw(), 0);
    }
    // Forbids the file to grow beyond its present size, which acts like a full disk. The limit
    // belongs to this connection and is not stored in the file, so the next run has to use the
    // same connection.
    ASSERT_TRUE(connection->exec("PRAGMA max_page_count = " + std::to_string(page_count) + ";"));
    // Passes the whole list: the nine recorded ones are skipped and work resumes with the tenth.
    auto result = run_migrations(*connection, embedded_migrations());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("database or disk is full"), std::string::npos) << result.error();
    auto stmt = connection->prepare_uncached("SELECT COUNT(*) FROM schema_migrations");
    ASSERT_TRUE(stmt->step().value());
    // Still nine, so the tenth migration hit the limit and left no record.
    EXPECT_EQ(sqlite3_column_int(stmt->raw(), 0), 9);
}

// A database at version 17: migration 18 drops the old default blocks with their links, and keeps
// everything else.
TEST(Migrations, UpgradeFromSeventeenKeepsRowsExceptOldDefaults) {
    tavelo::testing::TempDir dir;
    auto path = (dir.path() / "tavelo.sqlite").string();
    {
        // The raw connection lives in this scope alone, so it is closed before DatabaseManager
        // opens the file.
        auto connection = raw_connection(path);
        ASSERT_TRUE(connection->exec("PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(run_migrations(*connection, first_migrations(17)));
        // Builds a vacancy and an interview that both link an old default block and a block of the
        // user's own. The scorecard section also names the old default but carries its own copy of
        // the prompt. Several inserts rely on the column order at version 17.
        ASSERT_TRUE(connection->exec(R"SQL(
            INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-1', 'Interview', 't', 't');
            INSERT INTO vacancies VALUES ('vacancy-1', 'Engineer', 'd', 't', 't');
            INSERT INTO scorecard_blocks (id, name, prompt, is_default, position, created_at, updated_at)
                VALUES ('sblock-user', 'Mine', 'p', 0, 7, 't', 't');
            INSERT INTO vacancy_scorecard_blocks VALUES ('vacancy-1', 'sblk-default-communication', 1, 't');
            INSERT INTO vacancy_scorecard_blocks VALUES ('vacancy-1', 'sblock-user', 0, 't');
            INSERT INTO interview_scorecard_blocks VALUES ('meeting-1', 'sblk-default-communication', 1, 0, 't');
            INSERT INTO interview_scorecard_blocks VALUES ('meeting-1', 'sblock-user', 1, 1, 't');
            INSERT INTO scorecards VALUES ('scorecard-1', 'meeting-1', 'vacancy-1', 'completed', 't', 't', NULL, NULL);
            INSERT INTO scorecard_sections VALUES ('ssec-1', 'scorecard-1', 'sblk-default-communication',
                'Communication', 'old prompt', 0, 'text', 'completed', 0, 't', 't');
        )SQL"));
    }
    auto credentials = std::make_shared<platform::FakeCredentialStore>();
    auto opened = DatabaseManager::open(path, credentials);
    ASSERT_TRUE(opened) << opened.error();
    // Borrows a pooled connection for one query. The text is copied into a string before the
    // statement goes away, as a view into its row would not outlive the call.
    auto scalar = [&](const std::string& sql) {
        auto c = opened->pool().acquire();
        auto s = (*c)->prepare_uncached(sql);
        (void)s->step();
        return std::string(Row(*s).text_view(0));
    };
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), "19");
    // The link to the old default went with its block, while the user's link beside it stayed.
    EXPECT_EQ(scalar("SELECT group_concat(scorecard_block_id) FROM vacancy_scorecard_blocks"), "sblock-user");
    EXPECT_EQ(scalar("SELECT group_concat(scorecard_block_id) FROM interview_scorecard_blocks"),
              "sblock-user");
    // Exactly the five current defaults are present, so the older set was replaced and not added
    // to.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM scorecard_blocks WHERE id LIKE 'sblk-default-%'"), "5");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM scorecard_blocks WHERE id = 'sblk-default-communication'"), "0");
    // The user's block keeps position 7; the upgrade does not renumber it.
    EXPECT_EQ(scalar("SELECT position FROM scorecard_blocks WHERE id = 'sblock-user'"), "7");
    // The finished scorecard keeps the prompt it was made with, although the block it names no
    // longer exists.
    EXPECT_EQ(scalar("SELECT block_prompt FROM scorecard_sections WHERE id = 'ssec-1'"), "old prompt");
    EXPECT_EQ(scalar("SELECT title FROM meetings"), "Interview");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vacancies"), "1");
}

TEST(Migrations, CorruptOrReadOnlyFileFailsToOpen) {
    {
        tavelo::testing::TempDir dir;
        auto path = dir.path() / "tavelo.sqlite";
        // A SQLite file begins with a fixed header text, which these 8192 bytes lack. The
        // temporary stream closes at the end of the statement, so the bytes are on file before the
        // open.
        std::ofstream(path) << std::string(8192, 'x');
        auto opened = DatabaseManager::open(path.string(), std::make_shared<platform::FakeCredentialStore>());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("file is not a database"), std::string::npos) << opened.error();
    }
    // Root may write whatever the mode says, so the second half would not fail as expected. The
    // checks above have already run by this point and still count.
    if (geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
    {
        tavelo::testing::TempDir dir;
        auto path = dir.path() / "tavelo.sqlite";
        // Makes a valid database first, so that the failure below comes from the file mode and not
        // from its content. The temporary connection is gone when the statement ends.
        ASSERT_TRUE(raw_connection(path.string())->exec("CREATE TABLE unrelated (x);"));
        // Replaces the whole mode, leaving read permission for the owner and nothing else.
        fs::permissions(path, fs::perms::owner_read);
        auto opened = DatabaseManager::open(path.string(), std::make_shared<platform::FakeCredentialStore>());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("readonly"), std::string::npos) << opened.error();
    }
}

// Anna appears twice, anna once, one name is empty and one is NULL, and m6 is already linked. The
// move must therefore create two candidates, one for Anna and one for anna.
TEST(CandidateNameMove, OneCandidatePerDistinctNameOnce) {
    TestDatabase t;
    t.exec(R"SQL(
        INSERT INTO meetings (id, title, created_at, updated_at, candidate_name) VALUES
            ('m1', 'a', 't', 't', 'Anna'), ('m2', 'b', 't', 't', 'Anna'), ('m3', 'c', 't', 't', 'anna'),
            ('m4', 'd', 't', 't', ''), ('m5', 'e', 't', 't', NULL);
        INSERT INTO meetings (id, title, created_at, updated_at, candidate_name, candidate_id) VALUES
            ('m6', 'f', 't', 't', 'Anna', 'candidate-kept');
    )SQL");
    ASSERT_TRUE(migrate_candidate_names(t.pool()));
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM candidates"), "2");
    // Meetings with the same name must share one candidate instead of getting one each.
    EXPECT_EQ(t.scalar("SELECT COUNT(DISTINCT candidate_id) FROM meetings WHERE id IN ('m1', 'm2')"), "1");
    EXPECT_EQ(
        t.scalar(
            "SELECT name FROM candidates WHERE id = (SELECT candidate_id FROM meetings WHERE id = 'm3')"),
        "anna");
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM meetings WHERE id IN ('m4', 'm5') AND candidate_id IS NULL"),
              "2");
    // A link that is already set wins over the name: m6 is also called Anna but is not moved to
    // the new candidate.
    EXPECT_EQ(t.scalar("SELECT candidate_id FROM meetings WHERE id = 'm6'"), "candidate-kept");
    // In LIKE an underscore matches one character, so the pattern asks for the 8-4-4-4-12 groups
    // of a UUID with version digit 4. Both times must be the same instant, written with a UTC
    // offset.
    EXPECT_EQ(
        t.scalar(
            "SELECT COUNT(*) FROM candidates WHERE id LIKE 'candidate-________-____-4___-____-____________' "
            "AND cv_text = '' AND created_at = updated_at AND created_at LIKE '%+00:00'"),
        "2");
    // A second run must find nothing to do: named meetings are linked by now, and the empty and
    // NULL names are still passed over.
    ASSERT_TRUE(migrate_candidate_names(t.pool()));
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM candidates"), "2");
}

// A failure while linking leaves no stray candidate behind (the pair is one transaction).
TEST(CandidateNameMove, FailureLeavesNoStrayCandidate) {
    TestDatabase t;
    // The trigger fires on updates of candidate_id and not on the insert above it, so the move
    // gets as far as linking and then fails.
    t.exec(R"SQL(
        INSERT INTO meetings (id, title, created_at, updated_at, candidate_name) VALUES ('m1', 'a', 't', 't', 'Anna');
        CREATE TRIGGER refuse_link BEFORE UPDATE OF candidate_id ON meetings BEGIN SELECT RAISE(ABORT, 'no link'); END;
    )SQL");
    auto moved = migrate_candidate_names(t.pool());
    ASSERT_FALSE(moved);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves
    // SQLite's own text after it open.
    EXPECT_EQ(moved.error().rfind("Failed to update meetings with candidate_id: ", 0), 0u) << moved.error();
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM candidates"), "0");
}

}  // namespace
}  // namespace tavelo::database
