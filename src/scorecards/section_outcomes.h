#pragma once

// Where a scorecard run puts each section's outcome: straight into the stored sections, or into the run's
// own copy of them while the meeting's earlier scorecard is kept until the new one is stored whole.

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <string>
#include <vector>

namespace tavelo::scorecards {

class SectionOutcomes {
public:
    SectionOutcomes() = default;
    SectionOutcomes(const SectionOutcomes&) = delete;
    SectionOutcomes& operator=(const SectionOutcomes&) = delete;
    SectionOutcomes(SectionOutcomes&&) = delete;
    SectionOutcomes& operator=(SectionOutcomes&&) = delete;
    virtual ~SectionOutcomes() = default;

    // True when the section exists (a replaced scorecard's sections are gone).
    virtual util::Result<bool> store(const std::string& section_id, const std::string& content,
                                     const std::string& status) = 0;
};

// The sections as stored in the database.
class StoredSections final : public SectionOutcomes {
public:
    explicit StoredSections(const database::DatabaseManager& db) : db_(db) {}
    util::Result<bool> store(const std::string& section_id, const std::string& content,
                             const std::string& status) override;

private:
    const database::DatabaseManager& db_;
};

// The run's own sections, not yet stored.
class HeldSections final : public SectionOutcomes {
public:
    explicit HeldSections(std::vector<database::ScorecardSectionModel>& sections) : sections_(sections) {}
    util::Result<bool> store(const std::string& section_id, const std::string& content,
                             const std::string& status) override;

private:
    std::vector<database::ScorecardSectionModel>& sections_;
};

}  // namespace tavelo::scorecards
