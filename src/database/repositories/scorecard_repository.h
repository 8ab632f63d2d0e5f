#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::database {

struct ScorecardRepository {
    static util::Result<void> create_scorecard(const DatabaseManager& db, const ScorecardModel& scorecard);
    // Deletes the meeting's scorecard (its sections go with it) and creates the new one, in one
    // transaction: a failure keeps the old scorecard and the user's edits.
    static util::Result<void> replace_scorecard(const DatabaseManager& db, const ScorecardModel& scorecard);
    // Stores a whole scorecard with its sections in place of the earlier one `earlier_id`, in one
    // transaction; false, with nothing stored, when the earlier one is gone meanwhile (its meeting deleted).
    static util::Result<bool> replace_whole_scorecard(const DatabaseManager& db,
                                                      const std::string& earlier_id,
                                                      const ScorecardModel& scorecard,
                                                      const std::vector<ScorecardSectionModel>& sections);
    static util::Result<std::optional<ScorecardModel>> get_scorecard_by_meeting(
        const DatabaseManager& db, const std::string& meeting_id);
    static util::Result<void> update_scorecard_status(const DatabaseManager& db,
                                                      const std::string& scorecard_id,
                                                      const std::string& status,
                                                      const std::optional<std::string>& error);
    // All or nothing, in one transaction.
    static util::Result<void> create_sections(const DatabaseManager& db,
                                              const std::vector<ScorecardSectionModel>& sections);
    // True when the section exists (a replaced scorecard's sections are gone).
    static util::Result<bool> update_section_content(const DatabaseManager& db, const std::string& section_id,
                                                     const std::string& content, const std::string& status);
    // Sets only the status; true when the section exists.
    static util::Result<bool> update_section_status(const DatabaseManager& db, const std::string& section_id,
                                                    const std::string& status);
    static util::Result<std::vector<ScorecardSectionModel>> get_sections_by_scorecard(
        const DatabaseManager& db, const std::string& scorecard_id);
    static util::Result<std::optional<ScorecardSectionModel>> get_section_by_id(
        const DatabaseManager& db, const std::string& section_id);
    static util::Result<std::optional<ScorecardSectionModel>> get_section_by_block(
        const DatabaseManager& db, const std::string& scorecard_id, const std::string& block_id);
    // The meeting whose scorecard holds the section; none when the section is gone.
    static util::Result<std::optional<std::string>> get_meeting_of_section(const DatabaseManager& db,
                                                                           const std::string& section_id);
    // True when the section (the scorecard) exists.
    static util::Result<bool> save_section_edit(const DatabaseManager& db, const std::string& section_id,
                                                const std::string& content);
    static util::Result<bool> update_generation_context(const DatabaseManager& db,
                                                        const std::string& scorecard_id,
                                                        const std::string& vacancy_id,
                                                        const std::optional<std::string>& candidate_id);
    static util::Result<void> delete_by_meeting(const DatabaseManager& db, const std::string& meeting_id);
    // A run that ended with its process leaves its scorecard "pending" or "generating" for good. These
    // mark such a scorecard "failed" (error NULL) with its unfinished sections, in one transaction: every
    // one at launch, when no run can be alive (sections left "generating" by a one-section task too),
    // or the one a reader found with no live run owning it (true when it was still unfinished).
    static util::Result<void> fail_unfinished_generations(const DatabaseManager& db);
    static util::Result<bool> fail_unfinished_generation(const DatabaseManager& db,
                                                         const std::string& scorecard_id);
    // The greatest section position of a scorecard (nullopt without sections).
    static util::Result<std::optional<std::int32_t>> get_max_section_position(
        const DatabaseManager& db, const std::string& scorecard_id);
};

}  // namespace tavelo::database
