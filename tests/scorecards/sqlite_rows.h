/*
 * Gives the tests a way to run SQL on the program's database file without going through its
 * commands, and to compare the result as plain text. Failures come back as text starting with
 * "error: ", so they show up in the comparison.
 */
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace tavelo::scorecards::testing {

// Every row a query gives, read through a connection of its own, as "a|b|c" lines ("NULL" for NULL).
inline std::string sqlite_rows(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed.
        sqlite3_close(db);
        return "error: cannot open";
    }
    // Waits up to 5 seconds for a lock held by the running program instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* sink, int columns, char** values, char**) {
            auto* text = static_cast<std::string*>(sink);
            for (int i = 0; i < columns; ++i)
                *text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            *text += "\n";
            return 0;
        },
        &out, &error);
    if (error) {
        out = std::string("error: ") + error;
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace tavelo::scorecards::testing
