/*
 * Persists scorecards, their sections and the status of their generation. A scorecard row belongs
 * to a meeting, and its sections point to it by scorecard id, carrying their own copy of the
 * block's name and prompt. Writes that must hold together run in an immediate transaction that
 * returns without committing on failure, while single-statement changes go straight to the pool.
 * Generated text and user edits take separate paths, and unfinished work can be marked failed for
 * one scorecard or for the whole database.
 */
#include "database/repositories/scorecard_repository.h"

#include "database/query.h"

using tavelo::util::Result;

namespace tavelo::database {
namespace {

// The columns must stay in the same order as the values bound in insert_scorecard; a column added
// here needs a value at the same place there.
constexpr const char* kInsertScorecard =
    "INSERT INTO scorecards (id, meeting_id, vacancy_id, candidate_id_at_generation, status, created_at, "
    "updated_at, "
    "error) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// Discards the row count, so an update or delete that matches nothing is reported as success.
Result<void> done_or_error(Result<std::int64_t> result) {
    if (!result) return std::move(result).take_error();
    return {};
}

// Turns the row count into found or not found; a matched row counts even when its values stay the
// same.
Result<bool> any_changed(Result<std::int64_t> result) {
    if (!result) return std::move(result).take_error();
    return *result > 0;
}

Result<void> insert_scorecard(Connection& c, const ScorecardModel& s) {
    return done_or_error(execute_on(c, kInsertScorecard, s.id, s.meeting_id, s.vacancy_id,
                                    s.candidate_id_at_generation, s.status, s.created_at, s.updated_at,
                                    s.error));
}

// Stops at the first failed insert, leaving earlier rows in place on the connection. Callers
// therefore wrap it in a transaction to get either the whole list or none of it.
Result<void> insert_sections(Connection& c, const std::vector<ScorecardSectionModel>& sections) {
    for (const auto& s : sections) {
        auto done =
            execute_on(c,
                       "INSERT INTO scorecard_sections (id, scorecard_id, scorecard_block_id, block_name, "
                       "block_prompt, position, content, status, is_edited, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       s.id, s.scorecard_id, s.scorecard_block_id, s.block_name, s.block_prompt, s.position,
                       s.content, s.status, s.is_edited, s.created_at, s.updated_at);
        if (!done) return std::move(done).take_error();
    }
    return {};
}

}  // namespace

Result<void> ScorecardRepository::create_scorecard(const DatabaseManager& db, const ScorecardModel& s) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    return insert_scorecard(**connection, s);
}

// Also works when the meeting has no scorecard yet, since deleting zero rows is not an error.
// Because the delete and insert commit together, a failed insert leaves the earlier scorecard in
// place.
Result<void> ScorecardRepository::replace_scorecard(const DatabaseManager& db, const ScorecardModel& s) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    if (auto deleted =
            execute_on(tx->connection(), "DELETE FROM scorecards WHERE meeting_id = ?", s.meeting_id);
        !deleted)
        return std::move(deleted).take_error();
    if (auto inserted = insert_scorecard(tx->connection(), s); !inserted) return inserted;
    return tx->commit();
}

// Swaps the scorecard only if the one the caller knows is still there. If the caller read
// scorecard A and another writer has since replaced it with B, the delete matches no row, the
// result is false and B stays untouched. Each section must already carry the new scorecard's id,
// because the sections are inserted as given.
Result<bool> ScorecardRepository::replace_whole_scorecard(
    const DatabaseManager& db, const std::string& earlier_id, const ScorecardModel& s,
    const std::vector<ScorecardSectionModel>& sections) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    // Matching on the meeting as well keeps an id that belongs to another meeting from deleting
    // that meeting's scorecard.
    auto deleted = execute_on(tx->connection(), "DELETE FROM scorecards WHERE id = ? AND meeting_id = ?",
                              earlier_id, s.meeting_id);
    if (!deleted) return std::move(deleted).take_error();
    if (*deleted == 0) return false;  // the transaction rolls back unused
    // The old row is deleted before this insert, and nothing becomes visible to other connections
    // until the commit, so they see either the earlier scorecard or the complete new one.
    if (auto inserted = insert_scorecard(tx->connection(), s); !inserted)
        return std::move(inserted).take_error();
    if (auto inserted = insert_sections(tx->connection(), sections); !inserted)
        return std::move(inserted).take_error();
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return true;
}

Result<std::optional<ScorecardModel>> ScorecardRepository::get_scorecard_by_meeting(
    const DatabaseManager& db, const std::string& meeting_id) {
    return query_optional<ScorecardModel>(db.pool(), "SELECT * FROM scorecards WHERE meeting_id = ?",
                                          meeting_id);
}

// The error column is overwritten on each call, so passing no error clears the text of an earlier
// failure. An unknown id is not reported.
Result<void> ScorecardRepository::update_scorecard_status(const DatabaseManager& db,
                                                          const std::string& scorecard_id,
                                                          const std::string& status,
                                                          const std::optional<std::string>& error) {
    return done_or_error(execute(db.pool(),
                                 "UPDATE scorecards SET status = ?, error = ?, updated_at = ? WHERE id = ?",
                                 status, error, DateTimeUtc::now(), scorecard_id));
}

Result<void> ScorecardRepository::create_sections(const DatabaseManager& db,
                                                  const std::vector<ScorecardSectionModel>& sections) {
    // Returning here avoids taking the write lock when there is nothing to insert.
    if (sections.empty()) return {};
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    if (auto inserted = insert_sections(tx->connection(), sections); !inserted) return inserted;
    return tx->commit();
}

// Writes content together with its status and leaves is_edited alone, so this call does not mark
// the section as changed by a user; save_section_edit does that. False means the section no longer
// exists.
Result<bool> ScorecardRepository::update_section_content(const DatabaseManager& db,
                                                         const std::string& section_id,
                                                         const std::string& content,
                                                         const std::string& status) {
    auto changed = execute(
        db.pool(), "UPDATE scorecard_sections SET content = ?, status = ?, updated_at = ? WHERE id = ?",
        content, status, DateTimeUtc::now(), section_id);
    if (!changed) return std::move(changed).take_error();
    return *changed > 0;
}

// Leaves the content as it is, so text already stored survives a change of status.
Result<bool> ScorecardRepository::update_section_status(const DatabaseManager& db,
                                                        const std::string& section_id,
                                                        const std::string& status) {
    auto changed = execute(db.pool(), "UPDATE scorecard_sections SET status = ?, updated_at = ? WHERE id = ?",
                           status, DateTimeUtc::now(), section_id);
    if (!changed) return std::move(changed).take_error();
    return *changed > 0;
}

Result<std::vector<ScorecardSectionModel>> ScorecardRepository::get_sections_by_scorecard(
    const DatabaseManager& db, const std::string& scorecard_id) {
    return query_all<ScorecardSectionModel>(
        db.pool(), "SELECT * FROM scorecard_sections WHERE scorecard_id = ? ORDER BY position ASC",
        scorecard_id);
}

Result<std::optional<ScorecardSectionModel>> ScorecardRepository::get_section_by_id(
    const DatabaseManager& db, const std::string& section_id) {
    return query_optional<ScorecardSectionModel>(db.pool(), "SELECT * FROM scorecard_sections WHERE id = ?",
                                                 section_id);
}

Result<std::optional<ScorecardSectionModel>> ScorecardRepository::get_section_by_block(
    const DatabaseManager& db, const std::string& scorecard_id, const std::string& block_id) {
    return query_optional<ScorecardSectionModel>(
        db.pool(), "SELECT * FROM scorecard_sections WHERE scorecard_id = ? AND scorecard_block_id = ?",
        scorecard_id, block_id);
}

// Sections do not store the meeting, so it is reached through the scorecard they belong to.
Result<std::optional<std::string>> ScorecardRepository::get_meeting_of_section(
    const DatabaseManager& db, const std::string& section_id) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    return query_text_on(**connection,
                         "SELECT scorecards.meeting_id FROM scorecard_sections JOIN scorecards ON "
                         "scorecards.id = scorecard_sections.scorecard_id WHERE scorecard_sections.id = ?",
                         section_id);
}

// Sets the edited flag and keeps the generation status, the reverse of update_section_content.
Result<bool> ScorecardRepository::save_section_edit(const DatabaseManager& db, const std::string& section_id,
                                                    const std::string& content) {
    return any_changed(execute(
        db.pool(), "UPDATE scorecard_sections SET content = ?, is_edited = 1, updated_at = ? WHERE id = ?",
        content, DateTimeUtc::now(), section_id));
}

// Both ids are replaced together; an absent candidate overwrites the stored one rather than
// keeping it.
Result<bool> ScorecardRepository::update_generation_context(const DatabaseManager& db,
                                                            const std::string& scorecard_id,
                                                            const std::string& vacancy_id,
                                                            const std::optional<std::string>& candidate_id) {
    return any_changed(
        execute(db.pool(),
                "UPDATE scorecards SET vacancy_id = ?, candidate_id_at_generation = ?, updated_at = ? "
                "WHERE id = ?",
                vacancy_id, candidate_id, DateTimeUtc::now(), scorecard_id));
}

Result<void> ScorecardRepository::delete_by_meeting(const DatabaseManager& db,
                                                    const std::string& meeting_id) {
    return done_or_error(execute(db.pool(), "DELETE FROM scorecards WHERE meeting_id = ?", meeting_id));
}

// The empty optional means the scorecard has no sections, which differs from 0, the position a
// single first section may have. Positions 0, 1 and 2 give 2.
Result<std::optional<std::int32_t>> ScorecardRepository::get_max_section_position(
    const DatabaseManager& db, const std::string& scorecard_id) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    auto stmt = (*connection)->prepare("SELECT MAX(position) FROM scorecard_sections WHERE scorecard_id = ?");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(scorecard_id);
    auto more = stmt->step();
    if (!more) return std::move(more).take_error();
    // MAX without GROUP BY returns one row even when nothing matches, with NULL in it, so the
    // row's presence alone proves nothing. A null data pointer identifies that NULL, which
    // int64_at would turn into 0.
    if (!*more || !Row(*stmt).text_view(0).data()) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(static_cast<std::int32_t>(Row(*stmt).int64_at(0)));
}

// Marks interrupted work as failed across the whole database. It cannot tell abandoned generations
// from running ones, so a generation in progress would be marked as well.
Result<void> ScorecardRepository::fail_unfinished_generations(const DatabaseManager& db) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    const auto now = DateTimeUtc::now();
    // Sections go first because the subquery needs the scorecards' old status; once those read
    // failed, pending sections would no longer match. A generating section fails whatever its
    // scorecard says, but a pending one fails only under an unfinished scorecard, so a pending
    // section of a completed scorecard stays pending.
    auto sections = execute_on(tx->connection(),
                               "UPDATE scorecard_sections SET status = 'failed', updated_at = ? "
                               "WHERE status = 'generating' OR (status = 'pending' AND scorecard_id IN "
                               "(SELECT id FROM scorecards WHERE status IN ('pending', 'generating')))",
                               now);
    if (!sections) return std::move(sections).take_error();
    // Clearing the error drops text left from an earlier attempt, so the row reads failed without
    // a message.
    auto scorecards = execute_on(tx->connection(),
                                 "UPDATE scorecards SET status = 'failed', error = NULL, updated_at = ? "
                                 "WHERE status IN ('pending', 'generating')",
                                 now);
    if (!scorecards) return std::move(scorecards).take_error();
    return tx->commit();
}

// Does the same for one scorecard, returning true only if it was still unfinished and the change
// was committed.
Result<bool> ScorecardRepository::fail_unfinished_generation(const DatabaseManager& db,
                                                             const std::string& scorecard_id) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    const auto now = DateTimeUtc::now();
    // Here the scorecard goes first and acts as the gate: if it has already finished or does not
    // exist, no row matches and its sections are left alone. The order is harmless because the
    // section update selects by scorecard id, not by the scorecard's status.
    auto scorecard = execute_on(tx->connection(),
                                "UPDATE scorecards SET status = 'failed', error = NULL, updated_at = ? "
                                "WHERE id = ? AND status IN ('pending', 'generating')",
                                now, scorecard_id);
    if (!scorecard) return std::move(scorecard).take_error();
    if (*scorecard == 0) return false;
    auto sections = execute_on(tx->connection(),
                               "UPDATE scorecard_sections SET status = 'failed', updated_at = ? "
                               "WHERE scorecard_id = ? AND status IN ('pending', 'generating')",
                               now, scorecard_id);
    if (!sections) return std::move(sections).take_error();
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return true;
}

}  // namespace tavelo::database
