/*
 * Stores and reads candidates and vacancies. Single statements run directly on the pool, while
 * creating a vacancy takes a transaction, because its links to the default scorecard blocks must
 * appear together with it. The candidate methods and the plain reads hand database errors on as
 * they are; create_with_default_blocks turns them into texts for the user. Looking up an unknown
 * id is no error and yields an empty optional.
 */
#include "database/repositories/candidate_repository.h"

#include "database/query.h"
#include "database/repositories/scorecard_block_repository.h"
#include "database/uuid.h"

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {

Result<void> CandidateRepository::create(const DatabaseManager& db, const CandidateModel& c) {
    auto done =
        execute(db.pool(),
                "INSERT INTO candidates (id, name, cv_text, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                c.id, c.name, c.cv_text, c.created_at, c.updated_at);
    if (!done) return std::move(done).take_error();
    return {};
}

// The returned record is the one that was inserted, not read back. One clock reading serves both
// times, so a new candidate has equal created_at and updated_at.
Result<CandidateModel> CandidateRepository::create_new(const DatabaseManager& db, const std::string& name,
                                                       const std::string& cv_text) {
    auto now = DateTimeUtc::now();
    CandidateModel candidate{"candidate-" + new_uuid_v4(), name, cv_text, now, now};
    if (auto created = create(db, candidate); !created) return std::move(created).take_error();
    return candidate;
}

Result<std::vector<CandidateModel>> CandidateRepository::get_all(const DatabaseManager& db) {
    return query_all<CandidateModel>(db.pool(), "SELECT * FROM candidates ORDER BY created_at DESC");
}

Result<std::optional<CandidateModel>> CandidateRepository::get_by_id(const DatabaseManager& db,
                                                                     const std::string& id) {
    return query_optional<CandidateModel>(db.pool(), "SELECT * FROM candidates WHERE id = ?", id);
}

// Replaces both texts, so a caller that changes one must pass the other's current value.
// created_at stays, and updated_at advances even when the texts are the same as before.
Result<bool> CandidateRepository::update(const DatabaseManager& db, const std::string& id,
                                         const std::string& name, const std::string& cv_text) {
    auto changed =
        execute(db.pool(), "UPDATE candidates SET name = ?, cv_text = ?, updated_at = ? WHERE id = ?", name,
                cv_text, DateTimeUtc::now(), id);
    if (!changed) return std::move(changed).take_error();
    return *changed > 0;
}

Result<std::vector<VacancyModel>> VacancyRepository::get_all(const DatabaseManager& db) {
    return query_all<VacancyModel>(db.pool(), "SELECT * FROM vacancies ORDER BY created_at DESC");
}

Result<std::optional<VacancyModel>> VacancyRepository::get_by_id(const DatabaseManager& db,
                                                                 const std::string& id) {
    return query_optional<VacancyModel>(db.pool(), "SELECT * FROM vacancies WHERE id = ?", id);
}

// Returns the new id only after the commit; an earlier return leaves neither vacancy nor links.
Result<std::string> VacancyRepository::create_with_default_blocks(const DatabaseManager& db,
                                                                  const std::string& name,
                                                                  const std::string& description) {
    // Immediate mode takes the write lock at the start, so a competing writer is met here and not
    // halfway through the inserts.
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return make_error("Failed to begin transaction: " + tx.error());
    std::string id = "vacancy-" + new_uuid_v4();
    // Read once, so the vacancy's two times agree and attach_defaults gets the same moment for the
    // links.
    auto now = DateTimeUtc::now();
    auto inserted = execute_on(tx->connection(),
                               "INSERT INTO vacancies (id, name, description, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)",
                               id, name, description, now, now);
    if (!inserted) {
        // The kind has to be checked here, since the new error is made from text alone. Other
        // failures keep the database's text after the prefix.
        if (inserted.error_kind() == ErrorKind::AlreadyExists)
            return make_error("A vacancy with this name already exists");
        return make_error("Failed to create vacancy: " + inserted.error());
    }
    // Must run on the transaction's own connection: another connection from the pool would not see
    // the vacancy row before the commit, and its writes would not belong to this transaction.
    if (auto attached = VacancyScorecardBlockRepository::attach_defaults(tx->connection(), id, now);
        !attached)
        return make_error("Failed to attach default blocks: " + attached.error());
    if (auto committed = tx->commit(); !committed)
        return make_error("Failed to commit: " + committed.error());
    return id;
}

}  // namespace tavelo::database
