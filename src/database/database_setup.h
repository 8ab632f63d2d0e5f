#pragma once

#include "util/result.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::database {

class ConnectionPool;

// Opens (creating and migrating) the database in the app data folder, registers AppState and moves
// legacy candidate names. Run once by the setup hook; an error is fatal there.
util::Result<void> initialize_database_on_startup(core::AppHandle& app);

// Turns each distinct legacy `candidate_name` of meetings without a candidate into a candidate row and
// links those meetings to it, one transaction per name.
util::Result<void> migrate_candidate_names(ConnectionPool& pool);

}  // namespace tavelo::database
