// `tavelo --headless` against fresh and prepared data folders.
#include "tests/support/headless_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace tavelo::database {
namespace {

using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::util::Json;
namespace fs = std::filesystem;

// Runs one or more SQL statements and returns each column value on a line of its own, with SQL
// NULL written as "NULL". Errors are not reported: a failed open gives an empty string and a
// failing statement ends the output early, so callers notice only through the text they compare.
// Without the create flag, a missing file is not created by asking about it.
std::string query(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // sqlite3_exec calls the callback once per row across all the statements, so the results
        // of several queries run together in statement order.
        sqlite3_exec(
            db, sql.c_str(),
            [](void* sink, int columns, char** values, char**) {
                auto* text = static_cast<std::string*>(sink);
                for (int i = 0; i < columns; ++i) *text += std::string(values[i] ? values[i] : "NULL") + "\n";
                return 0;
            },
            &out, nullptr);
    }
    // SQLite can hand back a handle even when the open fails, so the close runs on both paths.
    sqlite3_close(db);
    return out;
}

// Joins the text of the files whose names start with "crash_". The error_code overload turns a
// missing folder into an empty result instead of an exception.
std::string read_crash_files(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.path().filename().string().starts_with("crash_")) continue;
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

TEST(Startup, FirstHeadlessStartCreatesTheDatabase) {
    AppFolders folders;
    HeadlessSession session(folders);
    ASSERT_EQ(session.finish(), 0);
    auto db = folders.app_data() / "tavelo.sqlite";
    // The three statements answer in turn: 19 successful migrations, the journal mode, then the
    // five block ids in position order.
    EXPECT_EQ(query(db,
                    "select count(*) from schema_migrations where success=1; pragma journal_mode; "
                    "select id from scorecard_blocks order by position"),
              "19\nwal\nsblk-default-experience\nsblk-default-key-points\nsblk-default-concerns\n"
              "sblk-default-facts\nsblk-default-skills\n");
    // The mask leaves just the read, write and execute bits for owner, group and others, so the
    // folder must be exactly 0700.
    EXPECT_EQ(fs::status(folders.app_data()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A second start leaves the bookkeeping as it was.
    auto before = query(db, "select group_concat(execution_time) from schema_migrations");
    HeadlessSession again(folders);
    ASSERT_EQ(again.finish(), 0);
    EXPECT_EQ(query(db, "select group_concat(execution_time) from schema_migrations"), before);
}

TEST(Startup, BookkeepingFromAnotherBuildStopsStartup) {
    AppFolders folders;
    {
        // The inner scope ends this session before the bookkeeping is edited and the next start
        // begins.
        HeadlessSession session(folders);
        ASSERT_EQ(session.finish(), 0);
    }
    auto db = folders.app_data() / "tavelo.sqlite";
    query(db,
          "insert into schema_migrations (version, description, success, checksum, execution_time) "
          "values (20990101000000, 'newer build', 1, x'00', 1)");
    HeadlessSession session(folders);
    int status = session.finish();
    // A non-fatal check, so a wrong status still lets the crash text below be compared and
    // printed.
    EXPECT_EQ(status, 101);
    std::string crash = read_crash_files(folders.log_dir());
    EXPECT_NE(crash.find("Failed to initialize database: \"Failed to initialize database manager: migration "
                         "20990101000000 was previously applied but is missing in the resolved migrations\""),
              std::string::npos)
        << crash;
}

// Takes in every file of the log folder, not just crash files. It may run while launches are still
// writing, so a result is a snapshot and callers poll it.
std::string read_logs(const AppFolders& folders) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes after the whole match, so matches don't overlap: "aa" in "aaaa" counts 2.
    // The part must not be empty, or the position would never advance.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Waits for a condition the program reaches on its own; the limit only ends a hung run.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
}

// A result of 19, 19, 1 means 19 rows, no version recorded twice and no row marked as failed.
const char* const kMigrationBookkeeping =
    "select count(*), count(distinct version), min(success) from schema_migrations";

// Launches that start together on a fresh profile (a double click, autostart beside a click) all come up
// and answer; the migrations ran once.
TEST(Startup, LaunchesAtOnceOnAFreshProfileAllAnswer) {
    for (int launches : {2, 4}) {
        SCOPED_TRACE(std::to_string(launches) + " launches");
        AppFolders folders;
        std::vector<std::unique_ptr<HeadlessSession>> sessions;
        // All sessions are constructed before the first call, so that their start-ups can overlap.
        for (int i = 0; i < launches; ++i) sessions.push_back(std::make_unique<HeadlessSession>(folders));
        for (auto& session : sessions) {
            auto reply = session->call("api_get_transcript_config");
            EXPECT_EQ(reply.value("ok", Json()).value("provider", ""), "localWhisper") << reply.dump();
        }
        for (auto& session : sessions) EXPECT_EQ(session->finish(), 0);
        EXPECT_EQ(query(folders.app_data() / "tavelo.sqlite", kMigrationBookkeeping), "19\n19\n1\n");
    }
}

// A launch that finds another one preparing the database (the test holds the start-up lock in its place)
// waits without touching the file; so does a third. Once the lock is free both run the migrations in turn
// and answer.
TEST(Startup, LaunchesDuringAnotherLaunchsMigrationsWaitForIt) {
    AppFolders folders;
    fs::create_directories(folders.app_data());
    const fs::path db = folders.app_data() / "tavelo.sqlite";
    // The flock belongs to the open file description, which a child process would share. O_CLOEXEC
    // keeps the descriptor out of launched programs; otherwise the close below might not release
    // the lock.
    int held = ::open((db.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::string waiting = "Another start of the program is preparing the database; waiting for it";
    HeadlessSession second(folders);
    // The third launch starts only after the second has logged that it waits, so the counts 1 and
    // 2 show each one reaching the lock.
    ASSERT_TRUE(eventually([&] { return count_of(read_logs(folders), waiting) == 1; }));
    HeadlessSession third(folders);
    ASSERT_TRUE(eventually([&] { return count_of(read_logs(folders), waiting) == 2; }));
    // Must be checked while the lock is still held, as either launch may create the file once it
    // is free.
    EXPECT_FALSE(fs::exists(db));

    ::close(held);
    for (auto* session : {&second, &third}) {
        auto reply = session->call("api_get_transcript_config");
        EXPECT_EQ(reply.value("ok", Json()).value("provider", ""), "localWhisper") << reply.dump();
    }
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(third.finish(), 0);
    EXPECT_EQ(query(db, kMigrationBookkeeping), "19\n19\n1\n");
    // Whichever launch gets the lock first creates the file; the other must find it there.
    EXPECT_EQ(count_of(read_logs(folders), "Creating database at"), 1u);
}

// Another program holds the database file locked at launch: start-up stops with a message that says so,
// and the file is as it was.
TEST(Startup, ADatabaseLockedByAnotherProgramStopsStartupUnchanged) {
    struct Case {
        const char* name;
        bool migrated;          // a profile a run has set up, or an empty file another program made
        // In WAL mode BEGIN EXCLUSIVE alone still admits readers, so the migrated case also sets
        // the exclusive locking mode. The empty file is not in WAL mode and needs only the
        // transaction.
        const char* hold_lock;  // what the other program runs and keeps open
    };
    const std::vector<Case> cases = {
        {"migrated profile", true,
         "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM meetings;"},
        {"empty file", false, "BEGIN EXCLUSIVE;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFolders folders;
        const fs::path db = folders.app_data() / "tavelo.sqlite";
        if (c.migrated) {
            HeadlessSession first(folders);
            ASSERT_EQ(first.finish(), 0);
        } else {
            fs::create_directories(folders.app_data());
            // The temporary stream creates a zero-byte file and closes it at the end of the
            // statement.
            std::ofstream{db};
        }
        // Read before the other connection takes its lock, which would shut this query out too.
        const std::string content =
            c.migrated
                ? query(db,
                        "select version, hex(checksum) from schema_migrations; select sql from sqlite_master")
                : "";
        // Measured after the query, because the last connection to close can move write-ahead log
        // content into the main file and change its size.
        const auto size = fs::file_size(db);

        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.hold_lock, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(other);
        HeadlessSession launch(folders);
        // The lock is held until this launch has exited, so waiting for it to clear cannot help
        // the launch.
        EXPECT_EQ(launch.finish(), 101);
        // The lock has to go before the content query below, which would otherwise return nothing.
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        const std::string crash = read_crash_files(folders.log_dir());
        EXPECT_NE(
            crash.find("Failed to initialize database: \"Failed to initialize database manager: the database "
                       "file " +
                       db.string() + " is locked by another program; close that program and start again"),
            std::string::npos)
            << crash;
        // For the empty file this is the whole check: the size was 0 and must still be 0. The
        // migrated profile is also compared by migration checksums and schema text.
        EXPECT_EQ(fs::file_size(db), size);
        if (c.migrated)
            EXPECT_EQ(
                query(db,
                      "select version, hex(checksum) from schema_migrations; select sql from sqlite_master"),
                content);
    }
}

}  // namespace
}  // namespace tavelo::database
