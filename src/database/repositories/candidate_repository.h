#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::database {

struct CandidateRepository {
    // Stores the record as given (the caller made its id and times).
    static util::Result<void> create(const DatabaseManager& db, const CandidateModel& candidate);
    // The candidate commands' shape: a new "candidate-" id and the current time, returning the record.
    static util::Result<CandidateModel> create_new(const DatabaseManager& db, const std::string& name,
                                                   const std::string& cv_text);
    static util::Result<std::vector<CandidateModel>> get_all(const DatabaseManager& db);
    static util::Result<std::optional<CandidateModel>> get_by_id(const DatabaseManager& db,
                                                                 const std::string& id);
    // True when a candidate has that id (also when nothing changed).
    static util::Result<bool> update(const DatabaseManager& db, const std::string& id,
                                     const std::string& name, const std::string& cv_text);
};

struct VacancyRepository {
    static util::Result<std::vector<VacancyModel>> get_all(const DatabaseManager& db);
    static util::Result<std::optional<VacancyModel>> get_by_id(const DatabaseManager& db,
                                                               const std::string& id);
    // One transaction: the vacancy and a link to every default block. The error texts are the ones the
    // vacancy command replies ("A vacancy with this name already exists", "Failed to ...: {}").
    static util::Result<std::string> create_with_default_blocks(const DatabaseManager& db,
                                                                const std::string& name,
                                                                const std::string& description);
};

}  // namespace tavelo::database
