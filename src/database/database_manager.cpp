#include "database/database_manager.h"

#include "core/logging/log.h"
#include "database/migration_runner.h"
#include "database/migrations.h"
#include "database/startup_lock.h"
#include "platform/directories.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <system_error>

using tavelo::util::Result;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::manager";

Result<void> create_database_file(const std::string& path) {
    auto connection = Connection::open(path, OpenMode::ReadWriteCreate);
    if (!connection) return std::move(connection).take_error();
    return (*connection)->exec("PRAGMA journal_mode = WAL;");
}

// A file another program keeps locked would stop start-up at its first statement, or a migration
// halfway: find out before anything is written, and say so in words the user can act on. The probe
// waits as long as any statement would.
Result<void> check_not_locked_by_another_program(const std::string& path) {
    auto connection = Connection::open(path, OpenMode::ReadWrite);
    if (!connection) return std::move(connection).take_error();
    sqlite3_busy_timeout((*connection)->raw(), static_cast<int>(PoolOptions{}.busy_timeout.count()));
    auto begun = (*connection)->exec("BEGIN IMMEDIATE;");
    if (!begun) {
        const int code = sqlite3_errcode((*connection)->raw()) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return util::make_error(fmt::format(
                "the database file {} is locked by another program; close that program and start again ({})",
                path, begun.error()));
        return begun;
    }
    return (*connection)->exec("ROLLBACK;");
}

}  // namespace

Result<DatabaseManager> DatabaseManager::open(const std::string& database_path,
                                              std::shared_ptr<platform::CredentialStore> credentials) {
    namespace fs = std::filesystem;
    fs::path path(database_path);
    if (path.has_parent_path()) {
        std::error_code ec;
        if (!fs::exists(path.parent_path(), ec)) {
            if (auto made = platform::create_private_dirs(path.parent_path()); !made)
                return std::move(made).take_error();
        }
    }
    // Held until the schema is current: a launch beside this one waits here, then finds nothing to do.
    auto lock = StartupLock::acquire(path);
    if (!lock) return std::move(lock).take_error();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        LOG_INFO("Creating database at {}", database_path);
        if (auto created = create_database_file(database_path); !created)
            return std::move(created).take_error();
    }
    if (auto free = check_not_locked_by_another_program(database_path); !free)
        return std::move(free).take_error();
    auto pool = ConnectionPool::open(database_path);
    if (!pool) return std::move(pool).take_error();
    {
        auto connection = (*pool)->acquire();
        if (!connection) return std::move(connection).take_error();
        if (auto migrated = run_migrations(**connection, embedded_migrations()); !migrated)
            return std::move(migrated).take_error();
    }
    return DatabaseManager(std::move(pool).value(), std::move(credentials));
}

}  // namespace tavelo::database
