#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/json.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::database {

// One meeting as `api_get_meeting` replies it (absent optional keys are left out of the JSON).
struct MeetingDetails {
    std::string id;
    std::string title;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::vector<Transcript> transcripts;
    std::optional<std::string> candidate_name;
    std::optional<std::string> vacancy_id;
    std::optional<std::string> vacancy_name;
    std::optional<std::string> candidate_id;
    util::Json to_json() const;
};

// An entry of `api_get_meetings`.
util::Json meeting_list_entry_json(const MeetingModel& meeting);

struct MeetingsRepository {
    // Every meeting, newest first.
    static util::Result<std::vector<MeetingModel>> get_meetings(const DatabaseManager& db);
    static util::Result<MeetingDetails> get_meeting(const DatabaseManager& db, const std::string& meeting_id);
    // A draft meeting before anything is recorded; returns its id.
    static util::Result<std::string> create_meeting(const DatabaseManager& db, const std::string& title);
    static util::Result<bool> update_meeting_title(const DatabaseManager& db, const std::string& meeting_id,
                                                   const std::string& title);
    static util::Result<bool> update_meeting_recruitment(const DatabaseManager& db,
                                                         const std::string& meeting_id,
                                                         const std::optional<std::string>& candidate_id,
                                                         const std::optional<std::string>& vacancy_id,
                                                         const std::string& title);
    // The meeting names a recording folder or has transcript segments (false for an unknown id).
    static util::Result<bool> holds_recording(const DatabaseManager& db, const std::string& meeting_id);
    // Deletes the meeting with its segments, chunks, scorecard and sections in one transaction.
    static util::Result<bool> delete_meeting(const DatabaseManager& db, const std::string& meeting_id);
};

// The statements of one delete inside the caller's transaction.
util::Result<bool> delete_meeting_with_transaction(Connection& transaction_connection,
                                                   const std::string& meeting_id);

}  // namespace tavelo::database
