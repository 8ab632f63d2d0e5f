#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::database {

// The block library. Default blocks (is_default 1) can be neither changed nor deleted here.
struct ScorecardBlockRepository {
    static util::Result<std::optional<ScorecardBlockModel>> get_by_id(const DatabaseManager& db,
                                                                      const std::string& id);
    static util::Result<std::vector<ScorecardBlockModel>> get_defaults(const DatabaseManager& db);
    // User blocks, most used first, newer first among equals.
    static util::Result<std::vector<ScorecardBlockModel>> get_library(const DatabaseManager& db);
    static util::Result<void> increment_usage(const DatabaseManager& db, const std::string& id);
    // At the next position after every block (defaults included); returns the new "sblock-" id.
    static util::Result<std::string> create(const DatabaseManager& db, const std::string& name,
                                            const std::string& prompt);
    static util::Result<void> remove(const DatabaseManager& db,
                                     const std::string& id);  // `delete` is a C++ keyword
    // True when a library block (not a default one) changed.
    static util::Result<bool> update(const DatabaseManager& db, const std::string& id,
                                     const std::string& name, const std::string& prompt);
};

struct VacancyScorecardBlockRepository {
    static util::Result<std::vector<VacancyScorecardBlockView>> get_blocks_for_vacancy(
        const DatabaseManager& db, const std::string& vacancy_id);
    // True when the link exists.
    static util::Result<bool> toggle_block(const DatabaseManager& db, const std::string& vacancy_id,
                                           const std::string& block_id, bool enabled);
    // On the caller's transaction: links every default block, enabled, created at `created_at`.
    static util::Result<void> attach_defaults(Connection& transaction_connection,
                                              const std::string& vacancy_id, DateTimeUtc created_at);
    // One transaction: a new library block and its link to the vacancy; returns the block id.
    static util::Result<std::string> create_custom(const DatabaseManager& db, const std::string& vacancy_id,
                                                   const std::string& name, const std::string& prompt);
    static util::Result<void> remove_block(const DatabaseManager& db, const std::string& vacancy_id,
                                           const std::string& block_id);
    // Insert-or-ignore: an existing link keeps its `enabled`.
    static util::Result<void> attach_block(const DatabaseManager& db, const std::string& vacancy_id,
                                           const std::string& block_id);
};

struct InterviewScorecardBlockRepository {
    // Fills a meeting's links once (from the vacancy, else the defaults). Two callers at once are
    // serialised (BEGIN IMMEDIATE) and the second finds the links already there.
    static util::Result<void> init_for_interview(const DatabaseManager& db, const std::string& meeting_id,
                                                 const std::optional<std::string>& vacancy_id);
    static util::Result<std::vector<InterviewScorecardBlockView>> get_blocks(const DatabaseManager& db,
                                                                             const std::string& meeting_id);
    static util::Result<std::vector<InterviewScorecardBlockView>> get_visible_blocks(
        const DatabaseManager& db, const std::string& meeting_id);
    // True when the meeting has the block.
    static util::Result<bool> set_visibility(const DatabaseManager& db, const std::string& meeting_id,
                                             const std::string& block_id, bool visible);
    // Insert-or-ignore, visible and custom: a hidden block stays hidden.
    static util::Result<void> add_block(const DatabaseManager& db, const std::string& meeting_id,
                                        const std::string& block_id);
    // Only custom links can be removed; a default block of the interview can only be hidden.
    static util::Result<void> remove_block(const DatabaseManager& db, const std::string& meeting_id,
                                           const std::string& block_id);
    // Starts over from the vacancy (or the defaults), in one transaction.
    static util::Result<void> reinit(const DatabaseManager& db, const std::string& meeting_id,
                                     const std::optional<std::string>& vacancy_id);
    // One transaction: a new library block linked to the meeting, visible and custom; returns its id.
    // The error texts are the command's: "Failed to create library block: {}" when the block could not
    // be made, "Failed to add block to interview: {}" when it could not be linked (nothing is kept).
    static util::Result<std::string> create_custom(const DatabaseManager& db, const std::string& meeting_id,
                                                   const std::string& name, const std::string& prompt);
};

}  // namespace tavelo::database
