// `tavelo --headless` against fresh and prepared data folders.
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavelo::database {
namespace {

using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
namespace fs = std::filesystem;

std::string query(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* sink, int columns, char** values, char**) {
                auto* text = static_cast<std::string*>(sink);
                for (int i = 0; i < columns; ++i) *text += std::string(values[i] ? values[i] : "NULL") + "\n";
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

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
    EXPECT_EQ(query(db,
                    "select count(*) from schema_migrations where success=1; pragma journal_mode; "
                    "select id from scorecard_blocks order by position"),
              "19\nwal\nsblk-default-experience\nsblk-default-key-points\nsblk-default-concerns\n"
              "sblk-default-facts\nsblk-default-skills\n");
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
        HeadlessSession session(folders);
        ASSERT_EQ(session.finish(), 0);
    }
    auto db = folders.app_data() / "tavelo.sqlite";
    query(db,
          "insert into schema_migrations (version, description, success, checksum, execution_time) "
          "values (20990101000000, 'newer build', 1, x'00', 1)");
    HeadlessSession session(folders);
    int status = session.finish();
    EXPECT_EQ(status, 101);
    std::string crash = read_crash_files(folders.log_dir());
    EXPECT_NE(crash.find("Failed to initialize database: \"Failed to initialize database manager: migration "
                         "20990101000000 was previously applied but is missing in the resolved migrations\""),
              std::string::npos)
        << crash;
}

}  // namespace
}  // namespace tavelo::database
