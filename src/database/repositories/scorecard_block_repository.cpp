/*
 * Stores scorecard blocks and their links to vacancies and interviews. A block row holds the name
 * and prompt, while a link row holds the per-owner state: enabled for a vacancy, visible and
 * custom for an interview. Vacancy links are the template from which an interview's links are
 * copied, with the default blocks used when no vacancy is given; after that copy the two sets
 * change independently. Operations that write several rows run in an immediate transaction, and an
 * early return before the commit leaves the stored rows as they were.
 */
#include "database/repositories/scorecard_block_repository.h"

#include "database/query.h"
#include "database/uuid.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

// Disabled links are returned too, since the filter is on the vacancy alone. Default blocks come
// first, then user blocks, each group by position: a default at position 7 precedes a user block
// at position 2.
constexpr const char* kVacancyBlocks =
    "SELECT b.id, b.name, b.prompt, b.is_default, b.position, l.enabled, l.vacancy_id "
    "FROM vacancy_scorecard_blocks l JOIN scorecard_blocks b ON b.id = l.scorecard_block_id "
    "WHERE l.vacancy_id = ? ORDER BY b.is_default DESC, b.position ASC";

constexpr const char* kInterviewBlocks =
    "SELECT b.id, b.name, b.prompt, b.is_default, b.position, l.visible, l.is_custom "
    "FROM interview_scorecard_blocks l JOIN scorecard_blocks b ON b.id = l.scorecard_block_id "
    "WHERE l.meeting_id = ? ORDER BY b.is_default DESC, b.position ASC";

// Same columns and order as the query above, so both can be read into the same view type; keep the
// two in step when changing either.
constexpr const char* kVisibleInterviewBlocks =
    "SELECT b.id, b.name, b.prompt, b.is_default, b.position, l.visible, l.is_custom "
    "FROM interview_scorecard_blocks l JOIN scorecard_blocks b ON b.id = l.scorecard_block_id "
    "WHERE l.meeting_id = ? AND l.visible = 1 ORDER BY b.is_default DESC, b.position ASC";

// Inserts a user block at the next position on `c`; returns its id.
Result<std::string> insert_library_block(Connection& c, const std::string& name, const std::string& prompt,
                                         DateTimeUtc now) {
    // COALESCE turns the NULL maximum of an empty table into -1, so the first block gets position
    // 0; with a highest position of 4 the next block gets 5.
    auto position = query_int_on(c, "SELECT COALESCE(MAX(position), -1) + 1 FROM scorecard_blocks");
    if (!position) return std::move(position).take_error();
    std::string id = "sblock-" + new_uuid_v4();
    // The literal 0 for is_default marks this as a user block, which is what lets the update and
    // remove statements below match it.
    auto inserted =
        execute_on(c,
                   "INSERT INTO scorecard_blocks (id, name, prompt, is_default, position, created_at, "
                   "updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)",
                   id, name, prompt, *position, now, now);
    if (!inserted) return std::move(inserted).take_error();
    return id;
}

// The step of `create_linked_block` that failed: making the block, or linking it (commit included).
enum class LinkedBlockStep { Block, Link };

// A new user block and its link to a vacancy or an interview, in one transaction. `link_sql` binds the
// owner's id, the block's id and the creation time, in that order. On failure `failed_step` says which.
Result<std::string> create_linked_block(const DatabaseManager& db, const char* link_sql,
                                        const std::string& owner_id, const std::string& name,
                                        const std::string& prompt, LinkedBlockStep& failed_step) {
    // The step is recorded before the work it covers, so whichever early return is taken leaves
    // the right value behind. A transaction that cannot begin therefore counts as a failure to
    // make the block.
    failed_step = LinkedBlockStep::Block;
    // Immediate mode takes the write lock at the start, so no other writer can add a block between
    // reading the highest position and inserting at the next one.
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    // One timestamp serves both the block and its link, so their creation times are equal.
    auto now = DateTimeUtc::now();
    auto id = insert_library_block(tx->connection(), name, prompt, now);
    if (!id) return id;
    // From here on the block exists only inside the open transaction. A failed link or commit
    // reports Link, and the new block is discarded with it.
    failed_step = LinkedBlockStep::Link;
    auto linked = execute_on(tx->connection(), link_sql, owner_id, *id, now);
    if (!linked) return std::move(linked).take_error();
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return id;
}

// Gives a meeting its first links, and does nothing if it already has at least one. The caller
// supplies the transaction, which must cover both the count and the inserts so that two callers
// cannot both see zero. A vacancy without linked blocks adds nothing and does not fall back to the
// defaults, so the count stays 0 and a later call tries again.
Result<void> fill_interview(Connection& c, const std::string& meeting_id,
                            const std::optional<std::string>& vacancy_id) {
    auto count =
        query_int_on(c, "SELECT COUNT(*) FROM interview_scorecard_blocks WHERE meeting_id = ?", meeting_id);
    if (!count) return std::move(count).take_error();
    if (*count > 0) return {};
    const std::string now = DateTimeUtc::now().to_stored();
    constexpr const char* kInsert =
        "INSERT OR IGNORE INTO interview_scorecard_blocks (meeting_id, scorecard_block_id, visible, "
        "is_custom, "
        "created_at) VALUES (?, ?, ?, ?, ?)";
    // An empty id is treated like an absent one and leads to the default blocks.
    if (vacancy_id && !vacancy_id->empty()) {
        auto stmt = c.prepare(kVacancyBlocks);
        if (!stmt) return std::move(stmt).take_error();
        stmt->bind_all(*vacancy_id);
        // The rows are collected before the loop starts writing, so the inserts do not run while
        // the select is still being stepped.
        auto blocks = fetch_all<VacancyScorecardBlockView>(*stmt);
        if (!blocks) return std::move(blocks).take_error();
        for (const auto& b : *blocks) {
            // The vacancy's enabled flag becomes the interview's visible flag, and a non-default
            // block becomes custom. A disabled user block thus arrives with visible 0 and
            // is_custom 1: hidden, but removable from the interview. A default block arrives with
            // is_custom 0 and can only be hidden.
            auto done = execute_on(c, kInsert, meeting_id, b.id, b.enabled, !b.is_default, now);
            if (!done) return std::move(done).take_error();
        }
        return {};
    }
    auto stmt = c.prepare("SELECT * FROM scorecard_blocks WHERE is_default = 1 ORDER BY position ASC");
    if (!stmt) return std::move(stmt).take_error();
    auto defaults = fetch_all<ScorecardBlockModel>(*stmt);
    if (!defaults) return std::move(defaults).take_error();
    for (const auto& b : *defaults) {
        // Without a vacancy each default block starts visible and not custom.
        auto done = execute_on(c, kInsert, meeting_id, b.id, true, false, now);
        if (!done) return std::move(done).take_error();
    }
    return {};
}

// Drops the affected-row count, so a statement that matched no row still counts as success.
// Callers that must tell an unknown id apart use any_changed instead.
Result<void> done_or_error(Result<std::int64_t> result) {
    if (!result) return std::move(result).take_error();
    return {};
}

// SQLite counts the rows an UPDATE matched, even if the new values equal the old ones, so true
// means the row was found rather than that its content differs.
Result<bool> any_changed(Result<std::int64_t> result) {
    if (!result) return std::move(result).take_error();
    return *result > 0;
}

}  // namespace

Result<std::optional<ScorecardBlockModel>> ScorecardBlockRepository::get_by_id(const DatabaseManager& db,
                                                                               const std::string& id) {
    return query_optional<ScorecardBlockModel>(db.pool(), "SELECT * FROM scorecard_blocks WHERE id = ?", id);
}

Result<std::vector<ScorecardBlockModel>> ScorecardBlockRepository::get_defaults(const DatabaseManager& db) {
    return query_all<ScorecardBlockModel>(
        db.pool(), "SELECT * FROM scorecard_blocks WHERE is_default = 1 ORDER BY position ASC");
}

Result<std::vector<ScorecardBlockModel>> ScorecardBlockRepository::get_library(const DatabaseManager& db) {
    return query_all<ScorecardBlockModel>(
        db.pool(),
        "SELECT * FROM scorecard_blocks WHERE is_default = 0 ORDER BY usage_count DESC, created_at DESC");
}

// The addition happens inside the statement, so concurrent calls do not overwrite each other's
// count. The result drives the order of get_library.
Result<void> ScorecardBlockRepository::increment_usage(const DatabaseManager& db, const std::string& id) {
    return done_or_error(
        execute(db.pool(), "UPDATE scorecard_blocks SET usage_count = usage_count + 1 WHERE id = ?", id));
}

// One connection is held for both the position query and the insert.
Result<std::string> ScorecardBlockRepository::create(const DatabaseManager& db, const std::string& name,
                                                     const std::string& prompt) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    return insert_library_block(**connection, name, prompt, DateTimeUtc::now());
}

// The is_default condition protects default blocks. Asking to remove one, or an unknown id,
// deletes nothing and still returns success.
Result<void> ScorecardBlockRepository::remove(const DatabaseManager& db, const std::string& id) {
    return done_or_error(
        execute(db.pool(), "DELETE FROM scorecard_blocks WHERE id = ? AND is_default = 0", id));
}

// False covers both an unknown id and a default block; the caller cannot tell them apart from the
// result. Position and usage count stay as they were.
Result<bool> ScorecardBlockRepository::update(const DatabaseManager& db, const std::string& id,
                                              const std::string& name, const std::string& prompt) {
    return any_changed(execute(db.pool(),
                               "UPDATE scorecard_blocks SET name = ?, prompt = ?, updated_at = ? "
                               "WHERE id = ? AND is_default = 0",
                               name, prompt, DateTimeUtc::now(), id));
}

Result<std::vector<VacancyScorecardBlockView>> VacancyScorecardBlockRepository::get_blocks_for_vacancy(
    const DatabaseManager& db, const std::string& vacancy_id) {
    return query_all<VacancyScorecardBlockView>(db.pool(), kVacancyBlocks, vacancy_id);
}

Result<bool> VacancyScorecardBlockRepository::toggle_block(const DatabaseManager& db,
                                                           const std::string& vacancy_id,
                                                           const std::string& block_id, bool enabled) {
    return any_changed(execute(
        db.pool(),
        "UPDATE vacancy_scorecard_blocks SET enabled = ? WHERE vacancy_id = ? AND scorecard_block_id = ?",
        enabled, vacancy_id, block_id));
}

// Meant for a vacancy that has no links yet: the insert has no OR IGNORE, so a conflicting link is
// an error here, unlike in attach_block. Rows inserted before a failure are undone only if the
// caller rolls back its transaction.
Result<void> VacancyScorecardBlockRepository::attach_defaults(Connection& c, const std::string& vacancy_id,
                                                              DateTimeUtc created_at) {
    // The ids are gathered in an inner scope so that the select statement is destroyed before the
    // inserts begin on the same connection.
    std::vector<std::string> ids;
    {
        auto stmt = c.prepare("SELECT id FROM scorecard_blocks WHERE is_default = 1");
        if (!stmt) return std::move(stmt).take_error();
        // The text is copied into a string because the view points into the statement's current
        // row and does not outlast the next step.
        auto walked = for_each_row(*stmt, [&](Row& row) { ids.emplace_back(row.text_view(0)); });
        if (!walked) return std::move(walked).take_error();
    }
    for (const auto& id : ids) {
        auto done =
            execute_on(c,
                       "INSERT INTO vacancy_scorecard_blocks (vacancy_id, scorecard_block_id, enabled, "
                       "created_at) VALUES (?, ?, 1, ?)",
                       vacancy_id, id, created_at);
        if (!done) return std::move(done).take_error();
    }
    return {};
}

Result<std::string> VacancyScorecardBlockRepository::create_custom(const DatabaseManager& db,
                                                                   const std::string& vacancy_id,
                                                                   const std::string& name,
                                                                   const std::string& prompt) {
    // The shared helper requires this output, but here the error is passed on without a prefix, so
    // its value is not read.
    LinkedBlockStep failed_step;
    return create_linked_block(
        db,
        "INSERT INTO vacancy_scorecard_blocks (vacancy_id, scorecard_block_id, enabled, "
        "created_at) VALUES (?, ?, 1, ?)",
        vacancy_id, name, prompt, failed_step);
}

// Removes the link and leaves the block in the library. Default blocks can be unlinked too, as
// there is no is_custom condition like the one for interviews.
Result<void> VacancyScorecardBlockRepository::remove_block(const DatabaseManager& db,
                                                           const std::string& vacancy_id,
                                                           const std::string& block_id) {
    return done_or_error(execute(
        db.pool(), "DELETE FROM vacancy_scorecard_blocks WHERE vacancy_id = ? AND scorecard_block_id = ?",
        vacancy_id, block_id));
}

Result<void> VacancyScorecardBlockRepository::attach_block(const DatabaseManager& db,
                                                           const std::string& vacancy_id,
                                                           const std::string& block_id) {
    return done_or_error(
        execute(db.pool(),
                "INSERT OR IGNORE INTO vacancy_scorecard_blocks (vacancy_id, scorecard_block_id, "
                "enabled, created_at) VALUES (?, ?, 1, ?)",
                vacancy_id, block_id, DateTimeUtc::now()));
}

Result<void> InterviewScorecardBlockRepository::init_for_interview(
    const DatabaseManager& db, const std::string& meeting_id, const std::optional<std::string>& vacancy_id) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    // A failed fill returns before the commit, so a partly copied set of links is not kept.
    if (auto filled = fill_interview(tx->connection(), meeting_id, vacancy_id); !filled) return filled;
    return tx->commit();
}

Result<std::vector<InterviewScorecardBlockView>> InterviewScorecardBlockRepository::get_blocks(
    const DatabaseManager& db, const std::string& meeting_id) {
    return query_all<InterviewScorecardBlockView>(db.pool(), kInterviewBlocks, meeting_id);
}

Result<std::vector<InterviewScorecardBlockView>> InterviewScorecardBlockRepository::get_visible_blocks(
    const DatabaseManager& db, const std::string& meeting_id) {
    return query_all<InterviewScorecardBlockView>(db.pool(), kVisibleInterviewBlocks, meeting_id);
}

Result<bool> InterviewScorecardBlockRepository::set_visibility(const DatabaseManager& db,
                                                               const std::string& meeting_id,
                                                               const std::string& block_id, bool visible) {
    return any_changed(execute(
        db.pool(),
        "UPDATE interview_scorecard_blocks SET visible = ? WHERE meeting_id = ? AND scorecard_block_id = ?",
        visible, meeting_id, block_id));
}

// An existing link also keeps its is_custom value, so adding a default block again does not make
// it removable.
Result<void> InterviewScorecardBlockRepository::add_block(const DatabaseManager& db,
                                                          const std::string& meeting_id,
                                                          const std::string& block_id) {
    return done_or_error(
        execute(db.pool(),
                "INSERT OR IGNORE INTO interview_scorecard_blocks (meeting_id, scorecard_block_id, "
                "visible, is_custom, created_at) VALUES (?, ?, 1, 1, ?)",
                meeting_id, block_id, DateTimeUtc::now()));
}

// A non-custom or missing link is left alone and the call still succeeds, so success does not
// prove that a link was removed.
Result<void> InterviewScorecardBlockRepository::remove_block(const DatabaseManager& db,
                                                             const std::string& meeting_id,
                                                             const std::string& block_id) {
    return done_or_error(
        execute(db.pool(),
                "DELETE FROM interview_scorecard_blocks WHERE meeting_id = ? AND scorecard_block_id = ? "
                "AND is_custom = 1",
                meeting_id, block_id));
}

// Discards the meeting's visibility choices and custom links; the library blocks behind those
// links remain.
Result<void> InterviewScorecardBlockRepository::reinit(const DatabaseManager& db,
                                                       const std::string& meeting_id,
                                                       const std::optional<std::string>& vacancy_id) {
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    // The delete has to come first, because fill_interview returns early while the meeting still
    // has links. Both share one transaction, so if the fill fails the old links survive.
    auto deleted = execute_on(tx->connection(), "DELETE FROM interview_scorecard_blocks WHERE meeting_id = ?",
                              meeting_id);
    if (!deleted) return std::move(deleted).take_error();
    if (auto filled = fill_interview(tx->connection(), meeting_id, vacancy_id); !filled) return filled;
    return tx->commit();
}

Result<std::string> InterviewScorecardBlockRepository::create_custom(const DatabaseManager& db,
                                                                     const std::string& meeting_id,
                                                                     const std::string& name,
                                                                     const std::string& prompt) {
    LinkedBlockStep failed_step;
    auto id = create_linked_block(
        db,
        "INSERT INTO interview_scorecard_blocks (meeting_id, scorecard_block_id, visible, "
        "is_custom, created_at) VALUES (?, ?, 1, 1, ?)",
        meeting_id, name, prompt, failed_step);
    if (id) return id;
    // A failed commit falls under the second text, because the step is already Link by then.
    const char* action = failed_step == LinkedBlockStep::Block ? "Failed to create library block: "
                                                               : "Failed to add block to interview: ";
    return make_error(action + id.error());
}

}  // namespace tavelo::database
