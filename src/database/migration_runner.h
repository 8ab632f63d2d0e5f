#pragma once

#include "database/migrations.h"
#include "util/result.h"

#include <vector>

namespace tavelo::database {

class Connection;

// Brings the schema up to date: creates `schema_migrations`, refuses a partly applied, unknown or changed
// migration, then applies each missing one in its own transaction.
util::Result<void> run_migrations(Connection& connection, const std::vector<Migration>& migrations);

}  // namespace tavelo::database
