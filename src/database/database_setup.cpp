/*
 * Brings the database into use at start-up. The folder comes first, then the manager, which opens
 * and migrates the file; leftovers of earlier runs are settled before AppState is registered,
 * because commands reach the database through it. The pool is then used once more to turn names
 * written on meetings into candidate rows. Failures stop the start-up and are returned with a
 * prefix naming the step, except that of ending unfinished generations, which is only logged.
 */
#include "database/database_setup.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/date_time_utc.h"
#include "database/query.h"
#include "database/repositories/scorecard_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/row.h"
#include "database/uuid.h"
#include "platform/directories.h"

#include <fmt/format.h>

#include <vector>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

// The log macros take their target from the kLogTarget in scope, so each block or function that
// logs defines it from one of these two.
constexpr std::string_view kManagerTarget = "app_lib::database::manager";
constexpr std::string_view kSetupTarget = "app_lib::database::setup";

// Gives each name once, however many meetings carry it, and leaves out null and empty names. The
// connection goes back to the pool on return, before move_one_name asks for its own.
Result<std::vector<std::string>> legacy_candidate_names(ConnectionPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return std::move(connection).take_error();
    auto select = (*connection)
                      ->prepare(
                          "SELECT DISTINCT candidate_name FROM meetings WHERE candidate_name IS NOT NULL AND "
                          "candidate_name != '' "
                          "AND candidate_id IS NULL");
    if (!select) return std::move(select).take_error();
    std::vector<std::string> names;
    auto walked = for_each_row(*select, [&](Row& row) -> Result<void> {
        auto name = row.text("candidate_name");
        if (!name) return std::move(name).take_error();
        names.push_back(std::move(name).value());
        return ok_result();
    });
    if (!walked) return std::move(walked).take_error();
    return names;
}

// One name: the candidate and the links commit together, so a failure leaves no stray candidate. False
// when another launch beside this one moved the name first: nothing is left to link, nothing is added.
Result<bool> move_one_name(ConnectionPool& pool, const std::string& name) {
    // Immediate mode takes SQLite's write lock at the start, so no other writer can link the same
    // meetings between the insert and the update below.
    auto tx = Transaction::begin(pool, Transaction::Mode::Immediate);
    if (!tx) return make_error(fmt::format("Failed to create candidate during migration: {}", tx.error()));
    // One reading serves both created_at and updated_at, so a new row has them equal.
    auto now = DateTimeUtc::now();
    std::string id = "candidate-" + new_uuid_v4();
    {
        auto insert = tx->connection().prepare(
            "INSERT INTO candidates (id, name, cv_text, created_at, updated_at) VALUES (?, ?, ?, ?, ?)");
        if (!insert)
            return make_error(fmt::format("Failed to create candidate during migration: {}", insert.error()));
        insert->bind_all(id, name, std::string(), now, now);
        if (auto done = insert->execute(); !done)
            return make_error(fmt::format("Failed to create candidate during migration: {}", done.error()));
    }
    {
        // The null test leaves alone meetings that already have a candidate. Execute gives the
        // number of rows changed, and zero means that the name was moved after the list was read.
        auto link = tx->connection().prepare(
            "UPDATE meetings SET candidate_id = ? WHERE candidate_name = ? AND candidate_id IS NULL");
        if (!link)
            return make_error(fmt::format("Failed to update meetings with candidate_id: {}", link.error()));
        link->bind_all(id, name);
        auto done = link->execute();
        if (!done)
            return make_error(fmt::format("Failed to update meetings with candidate_id: {}", done.error()));
        if (*done == 0) return false;  // the transaction rolls back as it goes out of scope
    }
    if (auto committed = tx->commit(); !committed)
        return make_error(fmt::format("Failed to update meetings with candidate_id: {}", committed.error()));
    return true;
}

}  // namespace

// Safe to run at each start: a linked meeting no longer matches the query. If the second of three
// names fails, the first stays committed, the error is returned at once, and the next run finds
// the second and third again.
Result<void> migrate_candidate_names(ConnectionPool& pool) {
    constexpr std::string_view kLogTarget = kSetupTarget;
    auto names = legacy_candidate_names(pool);
    if (!names) return make_error(fmt::format("Failed to query candidate_name values: {}", names.error()));
    if (names->empty()) {
        LOG_INFO("No candidate_name values to migrate");
        return {};
    }
    std::size_t moved_count = 0;
    for (const auto& name : *names) {
        auto moved = move_one_name(pool, name);
        if (!moved) return std::move(moved).take_error();
        // Counts only names linked here: with three names listed and one of them already moved by
        // another launch, the log says 2.
        if (*moved) ++moved_count;
    }
    LOG_INFO("Migrated {} distinct candidate_name values to candidates table", moved_count);
    return {};
}

Result<void> initialize_database_on_startup(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return make_error("failed to get app data dir");
    if (auto made = platform::create_private_dirs(*dir); !made)
        return make_error(fmt::format("Failed to initialize database manager: {}", made.error()));

    std::string path = (*dir / kDatabaseFileName).string();
    {
        // The braces keep this target to the one message, so that later blocks can define
        // kLogTarget afresh.
        constexpr std::string_view kLogTarget = kManagerTarget;
        LOG_INFO("Database path: {}", path);
    }
    // The pages say a keyring prompt is open while a call waits on the person answering it.
    platform::SecretCallWatch watch;
    // The callback holds app by reference and travels with the watch into the credential store, so
    // app must outlive the store.
    watch.prompt = [&app](bool open) { app.emit("keyring-prompt", util::Json{{"open", open}}); };
    watch.settled_threw = [](std::string_view what) {
        constexpr std::string_view kLogTarget = kManagerTarget;
        LOG_ERROR("The keyring settling's listener failed: {}", what);
    };
    // The schema is current once this returns, and the steps below rely on its tables.
    auto manager = DatabaseManager::open(
        path, platform::make_secret_service_store(
                  {platform::kSecretServiceBound, platform::kSecretServicePromptBound}, std::move(watch)));
    if (!manager)
        return make_error(fmt::format("Failed to initialize database manager: {}", manager.error()));

    {
        // No run of this process exists yet: whatever is still generating was cut off by a process that
        // ended, and would otherwise be shown as generating for good.
        constexpr std::string_view kLogTarget = kSetupTarget;
        // Must stay ahead of the registration of AppState: once commands can run, a generation
        // started by this process would be ended too. A failure here does not keep the program
        // from starting.
        if (auto failed = ScorecardRepository::fail_unfinished_generations(*manager); !failed)
            LOG_ERROR("Failed to end unfinished scorecard generations: {}", failed.error());
    }
    // A key the settings no longer name goes, whatever the last process managed.
    SettingsRepository::settle_keyless_rows(*manager);
    // Taken before the manager is moved into AppState, since the moved-from manager can no longer
    // give the pool that the last step needs.
    auto pool = manager->shared_pool();
    app.managed().manage(std::make_shared<AppState>(AppState{std::move(manager).value()}));
    {
        constexpr std::string_view kLogTarget = kSetupTarget;
        LOG_INFO("Database initialized successfully");
    }
    // AppState is already registered at this point, so an error from here reaches the caller with
    // the database open and in use.
    return migrate_candidate_names(*pool);
}

}  // namespace tavelo::database
