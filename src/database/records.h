/*
 * Value types that carry database rows from the queries to the code that answers commands. The
 * repositories name one of them as the template argument of a query, and its static from_row
 * builds the record from a Row or returns an error in the Result. A std::optional member stands
 * for a column that may hold no value. The records own their strings and keep no link to the
 * connection, so they can be used after the query has ended.
 */
#pragma once

// The in-memory form of the database rows, named and ordered as their columns. Eight of them are sent
// to the pages as they are (to_json); the others become the reply records of their commands.

#include "database/date_time_utc.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo::database {

// The forward declaration is enough because from_row takes the row by reference; code that defines
// a from_row needs the full type.
class Row;

// MeetingsRepository::get_meetings reads with SELECT *, but get_meeting lists these eight columns
// by name, so a field added here and read by from_row must be added to that list too.
struct MeetingModel {
    std::string id;
    std::string title;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> folder_path;
    // The name kept on the meeting itself. get_meeting replaces it with the name from the
    // candidates table when candidate_id is set.
    std::optional<std::string> candidate_name;
    std::optional<std::string> vacancy_id;
    std::optional<std::string> candidate_id;
    static util::Result<MeetingModel> from_row(const Row& row);
};

struct Transcript {
    std::string id;
    std::string meeting_id;
    std::string transcript;
    std::string timestamp;  // as received, not read as a time
    std::optional<std::string> summary;
    std::optional<std::string> action_items;
    std::optional<std::string> key_points;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    static util::Result<Transcript> from_row(const Row& row);
};

struct Setting {
    std::string id;
    std::string provider;
    std::string model;
    std::string whisperModel;
    std::optional<std::string> apiKey;
    std::optional<std::string> apiEndpoint;
    static util::Result<Setting> from_row(const Row& row);
};

struct TranscriptSetting {
    std::string id;
    std::string provider;
    std::string model;
    std::optional<std::string> whisperApiKey;
    std::optional<std::string> deepgramApiKey;
    std::optional<std::string> elevenLabsApiKey;
    std::optional<std::string> groqApiKey;
    std::optional<std::string> openaiApiKey;
    static util::Result<TranscriptSetting> from_row(const Row& row);
};

struct CalendarEvent {
    std::string id;
    std::string calendar_id;
    std::string title;
    std::optional<std::string> description;
    // The start drives the range queries and their order, while the end decides what
    // delete_past_events removes.
    DateTimeUtc start_time;
    DateTimeUtc end_time;
    std::optional<std::string> participants;  // a JSON array stored as text
    std::optional<std::string> location;
    std::optional<std::string> meeting_link;
    DateTimeUtc synced_at;
    // Set by link_event_to_meeting. upsert_events writes it only when the event is first inserted.
    std::optional<std::string> meeting_id;
    static util::Result<CalendarEvent> from_row(const Row& row);
    util::Json to_json() const;
};

struct CalendarSyncState {
    std::string id;
    std::optional<DateTimeUtc> last_sync_at;
    std::optional<std::string> sync_token;
    // Not the whole answer: CalendarEventRepository::is_connected also wants both tokens in the
    // credential store.
    bool is_connected = false;
    // get_sync_state fills both tokens from the credential store. Values found in the columns
    // themselves are moved there on reading and the columns set to NULL.
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    // While this is empty, get_oauth_tokens reports no tokens, whatever the credential store
    // holds.
    std::optional<DateTimeUtc> token_expires_at;
    static util::Result<CalendarSyncState> from_row(const Row& row);
};

struct VacancyModel {
    std::string id;
    // A clash on insert is reported to the user as a vacancy name that already exists.
    std::string name;
    std::string description;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    static util::Result<VacancyModel> from_row(const Row& row);
    util::Json to_json() const;
};

// CandidateRepository::create_new fills this by position, so the field order matters: with name
// and cv_text swapped it would still compile, and each text would land in the other's column.
struct CandidateModel {
    std::string id;
    std::string name;
    std::string cv_text;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    static util::Result<CandidateModel> from_row(const Row& row);
    util::Json to_json() const;
};

struct ScorecardBlockModel {
    std::string id;
    std::string name;
    std::string prompt;
    // The initialisers matter for a record built by hand: a plain bool or integer without one
    // would hold an indeterminate value.
    bool is_default = false;
    std::int32_t position = 0;
    std::int32_t usage_count = 0;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    static util::Result<ScorecardBlockModel> from_row(const Row& row);
    util::Json to_json() const;
};

struct ScorecardModel {
    std::string id;
    std::string meeting_id;
    std::string vacancy_id;
    std::string status;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> error;
    std::optional<std::string> candidate_id_at_generation;
    static util::Result<ScorecardModel> from_row(const Row& row);
    util::Json to_json() const;
};

struct ScorecardSectionModel {
    std::string id;
    std::string scorecard_id;
    std::string scorecard_block_id;
    std::string block_name;
    std::string block_prompt;
    std::int32_t position = 0;
    std::optional<std::string> content;
    std::string status;
    bool is_edited = false;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    static util::Result<ScorecardSectionModel> from_row(const Row& row);
    util::Json to_json() const;
};

struct VacancyScorecardBlockView {
    std::string id;
    std::string name;
    std::string prompt;
    bool is_default = false;
    std::int32_t position = 0;
    bool enabled = false;
    std::string vacancy_id;
    static util::Result<VacancyScorecardBlockView> from_row(const Row& row);
    util::Json to_json() const;
};

struct InterviewScorecardBlockView {
    std::string id;
    std::string name;
    std::string prompt;
    bool is_default = false;
    std::int32_t position = 0;
    bool visible = false;
    bool is_custom = false;
    static util::Result<InterviewScorecardBlockView> from_row(const Row& row);
    util::Json to_json() const;
};

// JSON helpers shared by the replies.
util::Json optional_json(const std::optional<std::string>& value);

}  // namespace tavelo::database
