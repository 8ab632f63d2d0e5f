#pragma once

// A meeting may name only a candidate and a vacancy that exist: the columns carry no foreign key, so the
// writers check inside their own transaction.

#include "util/result.h"

#include <optional>
#include <string>

namespace tavelo::database {

class Connection;

// "Candidate not found" or "Vacancy not found" for an id that names no row; none given is fine.
util::Result<void> check_recruitment_links(Connection& transaction_connection,
                                           const std::optional<std::string>& candidate_id,
                                           const std::optional<std::string>& vacancy_id);

}  // namespace tavelo::database
