/*
 * Rejects a candidate or vacancy id that matches no row, running both lookups on the connection
 * the caller passes in.
 */
#include "database/repositories/recruitment_links.h"

#include "database/query.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {

Result<void> check_recruitment_links(Connection& c, const std::optional<std::string>& candidate_id,
                                     const std::optional<std::string>& vacancy_id) {
    if (candidate_id) {
        // The query yields 1 for a matching row, so 0 is read as no such candidate; a failed query
        // keeps its own error.
        auto found = query_int_on(c, "SELECT 1 FROM candidates WHERE id = ?", *candidate_id);
        if (!found) return std::move(found).take_error();
        if (*found == 0) return make_error("Candidate not found");
    }
    if (vacancy_id) {
        auto found = query_int_on(c, "SELECT 1 FROM vacancies WHERE id = ?", *vacancy_id);
        if (!found) return std::move(found).take_error();
        if (*found == 0) return make_error("Vacancy not found");
    }
    return {};
}

}  // namespace tavelo::database
