#pragma once

#include "database/database_manager.h"
#include "util/json.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::database {

// One incoming transcript segment; its `id` is checked but never stored.
struct TranscriptSegment {
    std::string id;
    std::string text;
    std::string timestamp;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
};

struct TranscriptSearchResult {
    std::string id;  // the meeting's id
    std::string title;
    std::string matchContext;
    std::string timestamp;
    util::Json to_json() const;
};

struct SaveTranscriptRequest {
    std::string meeting_title;
    std::vector<TranscriptSegment> segments;
    std::optional<std::string> folder_path;
    std::optional<std::string> candidate_name;
    std::optional<std::string> vacancy_id;
    std::optional<std::string> candidate_id;
    std::optional<std::string> meeting_id;
};

// A recording's transcript that reaches the database without a page: from its meeting folder at launch.
struct ImportRecordingRequest {
    std::optional<std::string> meeting_id;  // the meeting it was recorded for
    std::string folder_path;
    std::string title;  // for a new meeting
    std::vector<TranscriptSegment> segments;
};

inline constexpr const char* kMeetingNotFoundText = "Meeting not found";

struct TranscriptsRepository {
    // Stores the meeting row and its segments in one transaction; returns the meeting id. A segment equal
    // to a stored one of the same meeting (text and audio_start_time) is not stored again.
    static util::Result<std::string> save_transcript(const DatabaseManager& db,
                                                     const SaveTranscriptRequest& request);

    // Stores the segments into the recorded meeting; when it is gone (or there was none), into the meeting
    // that already holds `folder_path`, else into a new meeting. Of an existing meeting only `folder_path`
    // and `updated_at` change. Stored segments are skipped (the duplicate rule), so a repeated import
    // stores nothing twice. Returns the meeting id.
    static util::Result<std::string> import_recording(const DatabaseManager& db,
                                                      const ImportRecordingRequest& request);

    // Literal, case-insensitive (full Unicode lower-casing) substring search over every segment.
    static util::Result<std::vector<TranscriptSearchResult>> search_transcripts(const DatabaseManager& db,
                                                                                std::string_view query);
    // The excerpt around the first match: up to 100 bytes either side, "..." where cut.
    static std::string get_match_context(std::string_view text, std::string_view query);

    // The texts of a meeting's segments ordered by their timestamp text (the scorecard's transcript).
    static util::Result<std::vector<std::string>> get_transcript_texts(const DatabaseManager& db,
                                                                       const std::string& meeting_id);
};

}  // namespace tavelo::database
