/*
 * Works out which migrations a database still needs and applies them in list order, with the
 * `schema_migrations` table as the record of what has run. run_migrations looks for a failed row,
 * loads the recorded checksums and compares them with the list it is given; apply then runs one
 * migration and writes its row in the same transaction. The first error ends the run, and
 * migrations committed before it stay applied.
 */
#include "database/migration_runner.h"

#include "database/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

const char* const kCreateBookkeeping = R"SQL(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
)SQL";

Result<void> apply(Connection& connection, const Migration& m) {
    auto started = std::chrono::steady_clock::now();
    if (auto begun = connection.exec("BEGIN;"); !begun)
        return make_error(fmt::format("while executing migration {}: {}", m.version, begun.error()));
    // Returns the cause it was given; the result of ROLLBACK is dropped so that it cannot hide
    // that cause.
    auto fail = [&](const std::string& cause) -> Result<void> {
        (void)connection.exec("ROLLBACK;");
        return make_error(fmt::format("while executing migration {}: {}", m.version, cause));
    };
    if (auto ran = connection.exec(m.sql); !ran) return fail(ran.error());
    {
        // The row is part of the migration's own transaction, so a failed script leaves no row and
        // runs again next time. The braces end the statement before COMMIT, which SQLite refuses
        // while a write is still in progress. execution_time holds -1 until the update after
        // COMMIT.
        auto insert = connection.prepare_uncached(
            "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
            "VALUES (?, ?, TRUE, ?, -1)");
        if (!insert) return fail(insert.error());
        insert->bind(1, m.version);
        insert->bind(2, m.description);
        sqlite3_bind_blob(insert->raw(), 3, m.checksum.data(), static_cast<int>(m.checksum.size()),
                          SQLITE_TRANSIENT);
        if (auto done = insert->execute(); !done) return fail(done.error());
    }
    if (auto committed = connection.exec("COMMIT;"); !committed) return fail(committed.error());

    // Taken after COMMIT so that the commit itself is counted. An error from here on is returned
    // although the migration is committed; the next run finds its row and skips it.
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto update =
        connection.prepare_uncached("UPDATE schema_migrations SET execution_time = ? WHERE version = ?");
    if (!update) return std::move(update).take_error();
    update->bind_all(static_cast<std::int64_t>(elapsed.count()), m.version);
    if (auto done = update->execute(); !done) return std::move(done).take_error();
    return {};
}

}  // namespace

Result<void> run_migrations(Connection& connection, const std::vector<Migration>& migrations) {
    if (auto created = connection.exec(kCreateBookkeeping); !created) return created;

    {
        auto dirty = connection.prepare_uncached(
            "SELECT version FROM schema_migrations WHERE success = false ORDER BY version LIMIT 1");
        if (!dirty) return std::move(dirty).take_error();
        auto row = dirty->step();
        if (!row) return std::move(row).take_error();
        if (*row)
            return make_error(
                fmt::format("migration {} is partially applied; fix and remove row from "
                            "`schema_migrations` table",
                            sqlite3_column_int64(dirty->raw(), 0)));
    }

    std::map<std::int64_t, std::string> applied;  // version -> checksum bytes
    {
        auto read =
            connection.prepare_uncached("SELECT version, checksum FROM schema_migrations ORDER BY version");
        if (!read) return std::move(read).take_error();
        while (true) {
            auto row = read->step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
            auto version = sqlite3_column_int64(read->raw(), 0);
            // The bytes are copied because the next step invalidates this pointer. SQLite returns
            // null for a zero-length blob, and std::string must not be built from null.
            auto* blob = static_cast<const char*>(sqlite3_column_blob(read->raw(), 1));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(read->raw(), 1));
            applied.emplace(version, std::string(blob ? blob : "", size));
        }
    }

    // A recorded version that the list lacks stops the run before anything is applied, as with a
    // database upgraded by a newer program.
    for (const auto& [version, checksum] : applied) {
        bool known = false;
        for (const auto& m : migrations) known = known || m.version == version;
        if (!known)
            return make_error(fmt::format(
                "migration {} was previously applied but is missing in the resolved migrations", version));
    }

    // Gaps are filled too: with 1 and 3 recorded and 1, 2 and 3 listed, only 2 runs.
    for (const auto& m : migrations) {
        if (auto it = applied.find(m.version); it != applied.end()) {
            if (it->second.size() != m.checksum.size() ||
                std::memcmp(it->second.data(), m.checksum.data(), m.checksum.size()) != 0)
                return make_error(
                    fmt::format("migration {} was previously applied but has been modified", m.version));
            continue;
        }
        if (auto done = apply(connection, m); !done) return done;
    }
    return {};
}

}  // namespace tavelo::database
