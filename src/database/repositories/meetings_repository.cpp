/*
 * Reads, creates, changes and deletes meetings, and shapes them as JSON for the pages. Opening a
 * meeting gathers its row, transcript segments and linked names in one transaction, and
 * MeetingDetails::to_json then turns the result into the reply. Deletion is split in two:
 * delete_meeting owns the transaction, and delete_meeting_with_transaction does the work on
 * whatever connection it is given. For the changing methods, an unknown id gives false rather than
 * an error, whereas get_meeting reports it as an error.
 */
#include "database/repositories/meetings_repository.h"

#include "core/logging/log.h"
#include "database/query.h"
#include "database/repositories/recruitment_links.h"
#include "database/text_fold.h"
#include "database/uuid.h"
#include "util/text.h"

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::repositories::meeting";

// Called before a transaction is opened, so a blank id costs no database work and is reported as
// invalid data instead of as a meeting not found.
Result<void> check_meeting_id(const std::string& meeting_id) {
    if (text::is_blank(meeting_id)) return make_error(invalid_data_text("meeting_id cannot be empty"));
    return {};
}

// An empty optional leaves the key out instead of sending null, so the reader must test for the
// key. An empty string is a value and is sent.
void put_optional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Tests for presence, not for the number: a start time of 0.0 is sent, as the first segment of a
// recording may need.
void put_optional(Json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = *value;
}

}  // namespace

// The short form for lists: it leaves out updated_at and candidate_name, which the details reply
// carries.
Json meeting_list_entry_json(const MeetingModel& m) {
    Json out{{"id", m.id}, {"title", m.title}, {"created_at", m.created_at.to_stored()}};
    put_optional(out, "candidate_id", m.candidate_id);
    put_optional(out, "vacancy_id", m.vacancy_id);
    put_optional(out, "folder_path", m.folder_path);
    return out;
}

Json MeetingDetails::to_json() const {
    // Starts as an array so that a meeting without segments sends an empty list.
    Json segments = Json::array();
    for (const auto& t : transcripts) {
        // The record's transcript field goes out under the key "text"; renaming either side
        // changes what the pages receive.
        Json segment{{"id", t.id}, {"text", t.transcript}, {"timestamp", t.timestamp}};
        put_optional(segment, "audio_start_time", t.audio_start_time);
        put_optional(segment, "audio_end_time", t.audio_end_time);
        put_optional(segment, "duration", t.duration);
        segments.push_back(std::move(segment));
    }
    Json out{{"id", id},
             {"title", title},
             {"created_at", created_at.to_stored()},
             {"updated_at", updated_at.to_stored()},
             {"transcripts", std::move(segments)}};
    put_optional(out, "candidate_name", candidate_name);
    put_optional(out, "vacancy_id", vacancy_id);
    put_optional(out, "vacancy_name", vacancy_name);
    put_optional(out, "candidate_id", candidate_id);
    return out;
}

Result<std::vector<MeetingModel>> MeetingsRepository::get_meetings(const DatabaseManager& db) {
    return query_all<MeetingModel>(db.pool(), "SELECT * FROM meetings ORDER BY created_at DESC");
}

Result<MeetingDetails> MeetingsRepository::get_meeting(const DatabaseManager& db,
                                                       const std::string& meeting_id) {
    if (auto checked = check_meeting_id(meeting_id); !checked) return std::move(checked).take_error();
    // One transaction around all the reads, so that the meeting, its segments and the two names
    // come from the same state of the database even if another connection writes meanwhile.
    auto tx = Transaction::begin(db.pool());
    if (!tx) return std::move(tx).take_error();
    auto& c = tx->connection();

    auto meeting = query_optional_on<MeetingModel>(
        c,
        "SELECT id, title, created_at, updated_at, folder_path, candidate_name, vacancy_id, candidate_id "
        "FROM meetings WHERE id = ?",
        meeting_id);
    if (!meeting) return std::move(meeting).take_error();
    // Ends the transaction explicitly before reporting the missing row. If the rollback fails,
    // that error is returned in place of the not-found text.
    if (!*meeting) {
        if (auto rolled = tx->rollback(); !rolled) return std::move(rolled).take_error();
        return make_error(kRowNotFoundText);
    }
    // Refers into the result above, which therefore has to stay alive and unmoved until the
    // details are built.
    MeetingModel& m = **meeting;

    auto segments_stmt = c.prepare("SELECT * FROM transcripts WHERE meeting_id = ?");
    if (!segments_stmt) return std::move(segments_stmt).take_error();
    segments_stmt->bind_all(meeting_id);
    auto segments = fetch_all<Transcript>(*segments_stmt);
    if (!segments) return std::move(segments).take_error();

    std::optional<std::string> vacancy_name;
    // The name is looked up only for a linked meeting; otherwise it stays empty and to_json omits
    // vacancy_name.
    if (m.vacancy_id) {
        auto name = query_text_on(c, "SELECT name FROM vacancies WHERE id = ?", *m.vacancy_id);
        if (!name) return std::move(name).take_error();
        vacancy_name = std::move(name).value();
    }
    // Starts with the name stored on the meeting, and a linked candidate takes precedence. If the
    // meeting holds "Ann" and the linked candidate is now called "Anna", the reply says "Anna";
    // without a link it says "Ann".
    std::optional<std::string> candidate_name = m.candidate_name;
    if (m.candidate_id) {
        auto name = query_text_on(c, "SELECT name FROM candidates WHERE id = ?", *m.candidate_id);
        if (!name) return std::move(name).take_error();
        candidate_name = std::move(name).value();
    }
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();

    // Filled by position, so the order must follow the declaration of MeetingDetails. Neighbouring
    // values are optional strings, and the compiler would accept them swapped.
    return MeetingDetails{m.id,
                          m.title,
                          m.created_at,
                          m.updated_at,
                          std::move(segments).value(),
                          std::move(candidate_name),
                          m.vacancy_id,
                          std::move(vacancy_name),
                          m.candidate_id};
}

// Writes just the id, title and times. The folder and the links to a candidate and vacancy are
// left to the table's defaults until something sets them.
Result<std::string> MeetingsRepository::create_meeting(const DatabaseManager& db, const std::string& title) {
    std::string id = "meeting-" + new_uuid_v4();
    auto now = DateTimeUtc::now();
    auto inserted =
        execute(db.pool(), "INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                title, now, now);
    if (!inserted) return std::move(inserted).take_error();
    LOG_INFO("Created draft meeting with id: {}", id);
    return id;
}

Result<bool> MeetingsRepository::update_meeting_title(const DatabaseManager& db,
                                                      const std::string& meeting_id,
                                                      const std::string& title) {
    if (auto checked = check_meeting_id(meeting_id); !checked) return std::move(checked).take_error();
    auto tx = Transaction::begin(db.pool());
    if (!tx) return std::move(tx).take_error();
    auto changed = execute_on(tx->connection(), "UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?",
                              title, DateTimeUtc::now().to_space_form(), meeting_id);
    if (!changed) return std::move(changed).take_error();
    // No row matched, so no meeting has this id; the caller learns it from false.
    if (*changed == 0) {
        if (auto rolled = tx->rollback(); !rolled) return std::move(rolled).take_error();
        return false;
    }
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return true;
}

// Overwrites both links and the title together. An empty optional is stored as NULL and removes
// the link, so a caller changing one link must pass the other's current value.
Result<bool> MeetingsRepository::update_meeting_recruitment(const DatabaseManager& db,
                                                            const std::string& meeting_id,
                                                            const std::optional<std::string>& candidate_id,
                                                            const std::optional<std::string>& vacancy_id,
                                                            const std::string& title) {
    // The write lock is taken before the links are checked, so no other connection can delete the
    // candidate or vacancy between the check and the update.
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    if (auto linked = check_recruitment_links(tx->connection(), candidate_id, vacancy_id); !linked)
        return std::move(linked).take_error();
    auto changed = execute_on(
        tx->connection(),
        "UPDATE meetings SET candidate_id = ?, vacancy_id = ?, title = ?, updated_at = ? WHERE id = ?",
        candidate_id, vacancy_id, title, DateTimeUtc::now(), meeting_id);
    if (!changed) return std::move(changed).take_error();
    // Commits even when no row matched; nothing was changed then, and the result below is false.
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return *changed > 0;
}

// Neither commits nor rolls back: the caller must hold a transaction on this connection and end it
// according to the result. Without one, a failure partway would leave the meeting with some of its
// data gone.
Result<bool> delete_meeting_with_transaction(Connection& c, const std::string& meeting_id) {
    auto exists = query_int_on(c, "SELECT 1 FROM meetings WHERE id = ?", meeting_id);
    if (!exists) return std::move(exists).take_error();
    // The query selects the constant 1, so a 0 can only mean that no row was found.
    if (*exists == 0) {
        LOG_ERROR("Meeting {} not found for deletion", meeting_id);
        return false;
    }
    // The dependent rows go first and the meeting last, so no row is left pointing at a meeting
    // already removed. A statement that matches nothing is no error, since a draft may have
    // neither transcripts nor scorecards.
    for (const char* sql : {"DELETE FROM transcript_chunks WHERE meeting_id = ?",
                            "DELETE FROM transcripts WHERE meeting_id = ?",
                            // The scorecard has no foreign key to its meeting; its sections cascade.
                            "DELETE FROM scorecards WHERE meeting_id = ?"}) {
        if (auto done = execute_on(c, sql, meeting_id); !done) return std::move(done).take_error();
    }
    auto removed = execute_on(c, "DELETE FROM meetings WHERE id = ?", meeting_id);
    if (!removed) return std::move(removed).take_error();
    return *removed > 0;
}

Result<bool> MeetingsRepository::holds_recording(const DatabaseManager& db, const std::string& meeting_id) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    // The numbered parameter ?1 is used twice but bound once. A NULL folder_path compared with ''
    // is not true, so NULL and an empty path both count as no folder. A meeting without a folder
    // but with one transcript row still gives true, and an unknown id gives false.
    auto held = query_int_on(**connection,
                             "SELECT EXISTS(SELECT 1 FROM meetings WHERE id = ?1 AND folder_path <> '') OR "
                             "EXISTS(SELECT 1 FROM transcripts WHERE meeting_id = ?1)",
                             meeting_id);
    if (!held) return std::move(held).take_error();
    return *held != 0;
}

// Runs the deletion as one unit: true is returned only after the commit, and false means the
// meeting did not exist.
Result<bool> MeetingsRepository::delete_meeting(const DatabaseManager& db, const std::string& meeting_id) {
    if (auto checked = check_meeting_id(meeting_id); !checked) return std::move(checked).take_error();
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    auto deleted = delete_meeting_with_transaction(tx->connection(), meeting_id);
    // The rollback's own result is dropped on purpose, so that the caller sees the error that made
    // the deletion fail.
    if (!deleted) {
        (void)tx->rollback();
        LOG_ERROR("Failed to delete meeting {}: {}", meeting_id, deleted.error());
        return deleted;
    }
    if (!*deleted) {
        (void)tx->rollback();
        return false;
    }
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    LOG_INFO("Successfully deleted meeting {} and all associated data", meeting_id);
    return true;
}

}  // namespace tavelo::database
