/*
 * Turns database rows into records, and some of the records into JSON. The templates in query.h
 * call from_row for each row they fetch; it fills the fields one by one and gives up at the first
 * that cannot be read, so no half-filled record is returned. READ_FIELD uses the field's name as
 * the column name, which ties each struct member to the schema: renaming one means renaming the
 * other, or using AS in the query. The to_json methods use the same names as keys.
 */
#include "database/records.h"

#include "database/row.h"

using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::database {

// Reads one field into `out.<field>` with the Row reader `method`, returning the first error.
#define READ_FIELD(out, row, method, field)               \
    do {                                                  \
        auto value = (row).method(#field);                \
        if (!value) return std::move(value).take_error(); \
        (out).field = std::move(value).value();           \
    } while (0)

// Keeps the key in the output with a null value when there is no text, so a reader of the JSON
// sees the same set of keys for each record. An empty string stays an empty string.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A query for this record has to return all eight columns, even if the caller needs only the
// title.
Result<MeetingModel> MeetingModel::from_row(const Row& row) {
    MeetingModel m;
    READ_FIELD(m, row, text, id);
    READ_FIELD(m, row, text, title);
    READ_FIELD(m, row, time, created_at);
    READ_FIELD(m, row, time, updated_at);
    // These four columns were added to meetings by later migrations and allow NULL, so older
    // meetings have no value in them.
    READ_FIELD(m, row, optional_text, folder_path);
    READ_FIELD(m, row, optional_text, candidate_name);
    READ_FIELD(m, row, optional_text, vacancy_id);
    READ_FIELD(m, row, optional_text, candidate_id);
    return m;
}

Result<Transcript> Transcript::from_row(const Row& row) {
    Transcript t;
    READ_FIELD(t, row, text, id);
    READ_FIELD(t, row, text, meeting_id);
    READ_FIELD(t, row, text, transcript);
    // Read as plain text, unlike the created_at fields of other records, so its format is not
    // checked here.
    READ_FIELD(t, row, text, timestamp);
    READ_FIELD(t, row, optional_text, summary);
    READ_FIELD(t, row, optional_text, action_items);
    READ_FIELD(t, row, optional_text, key_points);
    // The three REAL columns came with "add audio sync fields"; transcripts stored before that
    // hold NULL in them.
    READ_FIELD(t, row, seconds, audio_start_time);
    READ_FIELD(t, row, seconds, audio_end_time);
    READ_FIELD(t, row, seconds, duration);
    return t;
}

// Matches the table as "simplify settings" leaves it. The camel-case names are the real column
// names, so they cannot be brought in line with the other fields without a migration.
Result<Setting> Setting::from_row(const Row& row) {
    Setting s;
    READ_FIELD(s, row, text, id);
    READ_FIELD(s, row, text, provider);
    READ_FIELD(s, row, text, model);
    READ_FIELD(s, row, text, whisperModel);
    READ_FIELD(s, row, optional_text, apiKey);
    READ_FIELD(s, row, optional_text, apiEndpoint);
    return s;
}

// transcript_settings was not touched by "simplify settings" and still has one nullable key column
// per provider, so a row can hold several keys at once.
Result<TranscriptSetting> TranscriptSetting::from_row(const Row& row) {
    TranscriptSetting s;
    READ_FIELD(s, row, text, id);
    READ_FIELD(s, row, text, provider);
    READ_FIELD(s, row, text, model);
    READ_FIELD(s, row, optional_text, whisperApiKey);
    READ_FIELD(s, row, optional_text, deepgramApiKey);
    READ_FIELD(s, row, optional_text, elevenLabsApiKey);
    READ_FIELD(s, row, optional_text, groqApiKey);
    READ_FIELD(s, row, optional_text, openaiApiKey);
    return s;
}

// Title and both times are required by the schema, while description, participants, location and
// link may be missing. meeting_id is empty until the event is tied to a meeting, and again after
// that meeting is deleted.
Result<CalendarEvent> CalendarEvent::from_row(const Row& row) {
    CalendarEvent e;
    READ_FIELD(e, row, text, id);
    READ_FIELD(e, row, text, calendar_id);
    READ_FIELD(e, row, text, title);
    READ_FIELD(e, row, optional_text, description);
    READ_FIELD(e, row, time, start_time);
    READ_FIELD(e, row, time, end_time);
    READ_FIELD(e, row, optional_text, participants);
    READ_FIELD(e, row, optional_text, location);
    READ_FIELD(e, row, optional_text, meeting_link);
    READ_FIELD(e, row, time, synced_at);
    READ_FIELD(e, row, optional_text, meeting_id);
    return e;
}

// participants goes out as one string exactly as stored; if the column holds JSON text, the
// receiver has to parse it a second time.
Json CalendarEvent::to_json() const {
    return Json{{"id", id},
                {"calendar_id", calendar_id},
                {"title", title},
                {"description", optional_json(description)},
                {"start_time", start_time.to_json()},
                {"end_time", end_time.to_json()},
                {"participants", optional_json(participants)},
                {"location", optional_json(location)},
                {"meeting_link", optional_json(meeting_link)},
                {"synced_at", synced_at.to_json()},
                {"meeting_id", optional_json(meeting_id)}};
}

// The row seeded by the migration has only id and is_connected set, so times, sync token and both
// OAuth tokens must be optional for a first read to succeed.
Result<CalendarSyncState> CalendarSyncState::from_row(const Row& row) {
    CalendarSyncState s;
    READ_FIELD(s, row, text, id);
    READ_FIELD(s, row, optional_time, last_sync_at);
    READ_FIELD(s, row, optional_text, sync_token);
    READ_FIELD(s, row, flag, is_connected);
    READ_FIELD(s, row, optional_text, access_token);
    READ_FIELD(s, row, optional_text, refresh_token);
    READ_FIELD(s, row, optional_time, token_expires_at);
    return s;
}

// All five columns are NOT NULL in the schema, so none needs an optional reader.
Result<VacancyModel> VacancyModel::from_row(const Row& row) {
    VacancyModel v;
    READ_FIELD(v, row, text, id);
    READ_FIELD(v, row, text, name);
    READ_FIELD(v, row, text, description);
    READ_FIELD(v, row, time, created_at);
    READ_FIELD(v, row, time, updated_at);
    return v;
}

Json VacancyModel::to_json() const {
    return Json{{"id", id},
                {"name", name},
                {"description", description},
                {"created_at", created_at.to_json()},
                {"updated_at", updated_at.to_json()}};
}

Result<CandidateModel> CandidateModel::from_row(const Row& row) {
    CandidateModel c;
    READ_FIELD(c, row, text, id);
    READ_FIELD(c, row, text, name);
    // The column defaults to an empty string, so a missing CV arrives here as empty text and
    // to_json writes "" where other records would write null.
    READ_FIELD(c, row, text, cv_text);
    READ_FIELD(c, row, time, created_at);
    READ_FIELD(c, row, time, updated_at);
    return c;
}

Json CandidateModel::to_json() const {
    return Json{{"id", id},
                {"name", name},
                {"cv_text", cv_text},
                {"created_at", created_at.to_json()},
                {"updated_at", updated_at.to_json()}};
}

// Needs usage_count, which scorecard_blocks has only since "interview block management", so this
// read depends on the migrations having run.
Result<ScorecardBlockModel> ScorecardBlockModel::from_row(const Row& row) {
    ScorecardBlockModel b;
    READ_FIELD(b, row, text, id);
    READ_FIELD(b, row, text, name);
    READ_FIELD(b, row, text, prompt);
    READ_FIELD(b, row, flag, is_default);
    READ_FIELD(b, row, int32, position);
    READ_FIELD(b, row, int32, usage_count);
    READ_FIELD(b, row, time, created_at);
    READ_FIELD(b, row, time, updated_at);
    return b;
}

Json ScorecardBlockModel::to_json() const {
    return Json{{"id", id},
                {"name", name},
                {"prompt", prompt},
                {"is_default", is_default},
                {"position", position},
                {"usage_count", usage_count},
                {"created_at", created_at.to_json()},
                {"updated_at", updated_at.to_json()}};
}

Result<ScorecardModel> ScorecardModel::from_row(const Row& row) {
    ScorecardModel s;
    READ_FIELD(s, row, text, id);
    READ_FIELD(s, row, text, meeting_id);
    READ_FIELD(s, row, text, vacancy_id);
    // Status is passed through as text; neither the schema nor this code limits it to a set of
    // values.
    READ_FIELD(s, row, text, status);
    READ_FIELD(s, row, time, created_at);
    READ_FIELD(s, row, time, updated_at);
    READ_FIELD(s, row, optional_text, error);
    // Empty for scorecards made before the column was added. It is stored apart from the meeting's
    // own candidate_id, so the two can differ once the meeting's candidate is changed.
    READ_FIELD(s, row, optional_text, candidate_id_at_generation);
    return s;
}

Json ScorecardModel::to_json() const {
    return Json{{"id", id},
                {"meeting_id", meeting_id},
                {"vacancy_id", vacancy_id},
                {"status", status},
                {"created_at", created_at.to_json()},
                {"updated_at", updated_at.to_json()},
                {"error", optional_json(error)},
                {"candidate_id_at_generation", optional_json(candidate_id_at_generation)}};
}

// block_name and block_prompt come from the section's own row, not from scorecard_blocks, so
// editing or deleting a block does not change what an existing section shows.
Result<ScorecardSectionModel> ScorecardSectionModel::from_row(const Row& row) {
    ScorecardSectionModel s;
    READ_FIELD(s, row, text, id);
    READ_FIELD(s, row, text, scorecard_id);
    READ_FIELD(s, row, text, scorecard_block_id);
    READ_FIELD(s, row, text, block_name);
    READ_FIELD(s, row, text, block_prompt);
    READ_FIELD(s, row, int32, position);
    // NULL until something is written, and to_json passes that on as null, which lets a reader
    // tell a section without content from one with empty content.
    READ_FIELD(s, row, optional_text, content);
    READ_FIELD(s, row, text, status);
    READ_FIELD(s, row, flag, is_edited);
    READ_FIELD(s, row, time, created_at);
    READ_FIELD(s, row, time, updated_at);
    return s;
}

Json ScorecardSectionModel::to_json() const {
    return Json{{"id", id},
                {"scorecard_id", scorecard_id},
                {"scorecard_block_id", scorecard_block_id},
                {"block_name", block_name},
                {"block_prompt", block_prompt},
                {"position", position},
                {"content", optional_json(content)},
                {"status", status},
                {"is_edited", is_edited},
                {"created_at", created_at.to_json()},
                {"updated_at", updated_at.to_json()}};
}

// No single table has these columns: enabled and vacancy_id come from vacancy_scorecard_blocks and
// the rest from scorecard_blocks. The query must join the two and return each column under the
// plain name used here.
Result<VacancyScorecardBlockView> VacancyScorecardBlockView::from_row(const Row& row) {
    VacancyScorecardBlockView v;
    READ_FIELD(v, row, text, id);
    READ_FIELD(v, row, text, name);
    READ_FIELD(v, row, text, prompt);
    READ_FIELD(v, row, flag, is_default);
    READ_FIELD(v, row, int32, position);
    READ_FIELD(v, row, flag, enabled);
    READ_FIELD(v, row, text, vacancy_id);
    return v;
}

Json VacancyScorecardBlockView::to_json() const {
    return Json{{"id", id},
                {"name", name},
                {"prompt", prompt},
                {"is_default", is_default},
                {"position", position},
                {"enabled", enabled},
                {"vacancy_id", vacancy_id}};
}

// Also fed by a join, with visible and is_custom from interview_scorecard_blocks. meeting_id is
// not part of the record or its JSON, so the caller has to keep track of which meeting it asked
// for.
Result<InterviewScorecardBlockView> InterviewScorecardBlockView::from_row(const Row& row) {
    InterviewScorecardBlockView v;
    READ_FIELD(v, row, text, id);
    READ_FIELD(v, row, text, name);
    READ_FIELD(v, row, text, prompt);
    READ_FIELD(v, row, flag, is_default);
    READ_FIELD(v, row, int32, position);
    READ_FIELD(v, row, flag, visible);
    READ_FIELD(v, row, flag, is_custom);
    return v;
}

Json InterviewScorecardBlockView::to_json() const {
    return Json{{"id", id},
                {"name", name},
                {"prompt", prompt},
                {"is_default", is_default},
                {"position", position},
                {"visible", visible},
                {"is_custom", is_custom}};
}

}  // namespace tavelo::database
