/*
 * Puts one section's outcome either through the repository or into a vector its caller owns; both
 * answer whether the id was found.
 */
#include "scorecards/section_outcomes.h"

#include "database/repositories/scorecard_repository.h"

using tavelo::util::Result;

namespace tavelo::scorecards {

Result<bool> StoredSections::store(const std::string& section_id, const std::string& content,
                                   const std::string& status) {
    return database::ScorecardRepository::update_section_content(db_, section_id, content, status);
}

Result<bool> HeldSections::store(const std::string& section_id, const std::string& content,
                                 const std::string& status) {
    // The first section with the id is overwritten and stamped here; an unknown id changes
    // nothing.
    for (auto& section : sections_) {
        if (section.id != section_id) continue;
        section.content = content;
        section.status = status;
        section.updated_at = database::DateTimeUtc::now();
        return true;
    }
    return false;
}

}  // namespace tavelo::scorecards
