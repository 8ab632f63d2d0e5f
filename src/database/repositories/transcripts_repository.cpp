/*
 * Writes meetings with their transcript segments to SQLite and reads them back as search hits or
 * plain texts. Both writing paths run in one immediate transaction: they settle the meeting row
 * first, load the identity keys of segments it already has, then insert the segments whose key is
 * new, and commit last. The key set and the strings its views point into must therefore live until
 * the insert loop ends. Searching takes titles and segments from one snapshot, matches in memory
 * and cuts an excerpt from the stored text around each match.
 */
#include "database/repositories/transcripts_repository.h"

#include "core/logging/log.h"
#include "database/query.h"
#include "database/repositories/recruitment_links.h"
#include "database/text_fold.h"
#include "database/uuid.h"
#include "util/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::repositories::transcript";

// Counted in bytes, so a cut can land inside a multi-byte character; `floor_boundary` moves it
// back to that character's start.
constexpr std::size_t kContextBytes = 100;
constexpr std::size_t kFallbackCharacters = 200;
constexpr std::int64_t kReservedHitsMax = 4'000'000;  // beyond it, the list grows as it goes

// In UTF-8 each byte after a character's first has the form 10xxxxxx. For "é" (C3 A9), A9 & C0
// gives 80, a continuation, while C3 & C0 gives C0, a first byte.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves a byte position back to the start of the character it falls in.
std::size_t floor_boundary(std::string_view text, std::size_t pos) {
    // A position at or past the end becomes the size, which keeps the later `substr` in range and
    // the loop from reading beyond the view.
    if (pos >= text.size()) return text.size();
    while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

// Counts characters, not bytes: each round steps over one first byte and the continuation bytes
// behind it. With "éa" and a count of 1, `pos` ends at 2 and "é" is returned whole; a text shorter
// than the count comes back complete.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        ++pos;
        while (pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    return std::string(text.substr(0, pos));
}

// Works on lengths, so neither view needs a terminating zero. The result is null when the needle
// does not occur.
const void* find_bytes(std::string_view haystack, std::string_view needle) {
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
}

// The excerpt around a match at byte `p` of the lower-cased text, cut from the text as stored: up to 100
// bytes either side, "..." where cut.
std::string excerpt_at(std::string_view text, std::size_t p, std::size_t query_size) {
    // The positions are unsigned, so a match near the start must not subtract: p = 40 gives 0, p =
    // 250 gives 150.
    const std::size_t start = p > kContextBytes ? p - kContextBytes : 0;
    const std::size_t end = p + query_size + kContextBytes;
    const std::size_t cut_start = floor_boundary(text, start);
    const std::size_t cut_end = floor_boundary(text, std::min(end, text.size()));
    std::string out;
    // The 6 extra bytes are room for both "..." markers; the `min` keeps the unsigned subtraction
    // from wrapping.
    out.reserve(cut_end - std::min(cut_start, cut_end) + 6);
    // The markers follow the uncorrected limits. For a match at 250 with a 5-byte query in a
    // 1000-byte text, the limits are 150 and 355, so both markers appear; at p = 100 the excerpt
    // starts at byte 0 and has no leading one.
    if (p > kContextBytes) out += "...";
    if (cut_start < cut_end) out.append(text.substr(cut_start, cut_end - cut_start));
    if (end < text.size()) out += "...";
    return out;
}

// Looks meeting ids up by the row's text view, without a string per row.
struct TextHash {
    using is_transparent = void;
    // The standard gives a string and a view of the same characters the same hash, so a view can
    // look up a string key. That also needs a transparent equality, which is why the map is
    // declared with `std::equal_to<>`.
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// The identity of a segment for the duplicate rule: its text and the exact bits of its start time.
struct SegmentKey {
    // Not owned: the string behind it must stay alive and unchanged for as long as the key sits in
    // a set.
    std::string_view text;
    // An absent start time is a value of its own, different from 0.0. Comparing bits keeps
    // equality in step with the hash even for NaN, which as a double would not equal itself.
    std::optional<std::uint64_t> start_bits;
    bool operator==(const SegmentKey&) const = default;
};

// A start of 1.5 becomes the bits 0x3FF8000000000000; a start that differs in the last bit makes a
// different segment, as there is no tolerance.
SegmentKey segment_key(std::string_view text, const std::optional<double>& start) {
    if (!start) return {text, std::nullopt};
    return {text, std::bit_cast<std::uint64_t>(*start)};
}

struct SegmentKeyHash {
    std::size_t operator()(const SegmentKey& k) const {
        // Equal keys have equal text and bits, hence equal hashes. Without a start time the text
        // alone decides; a chance collision is resolved by `operator==`.
        const std::size_t h = std::hash<std::string_view>()(k.text);
        return k.start_bits ? h ^ (std::hash<std::uint64_t>()(*k.start_bits) * 0x9E3779B97F4A7C15ull) : h;
    }
};

// Views into the request's texts and into `texts`, which owns the stored ones.
struct SegmentKeys {
    // A deque does not move its elements when it grows at the end. In a vector, growth would move
    // the strings, and views into short ones held inline would dangle.
    std::deque<std::string> texts;
    std::unordered_set<SegmentKey, SegmentKeyHash> keys;
};

// Fills `stored` with one key for each distinct segment of the meeting. A start time that
// `Row::seconds` rejects ends the walk with an error, which makes the calling save or import fail
// rather than risk storing duplicates.
Result<void> load_stored_segment_keys(Connection& c, const std::string& meeting_id, SegmentKeys& stored) {
    auto stmt = c.prepare("SELECT transcript, audio_start_time FROM transcripts WHERE meeting_id = ?");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(meeting_id);
    return for_each_row(*stmt, [&](Row& row) -> Result<void> {
        auto start = row.seconds("audio_start_time");
        if (!start) return std::move(start).take_error();
        // The row's text view lasts only until the next step, so the text is copied into the deque
        // first and the key views that copy.
        stored.keys.insert(segment_key(stored.texts.emplace_back(row.text_view(0)), *start));
        return ok_result();
    });
}

}  // namespace

Json TranscriptSearchResult::to_json() const {
    return Json{{"id", id}, {"title", title}, {"matchContext", matchContext}, {"timestamp", timestamp}};
}

Result<std::string> TranscriptsRepository::save_transcript(const DatabaseManager& db,
                                                           const SaveTranscriptRequest& r) {
    // Immediate mode takes SQLite's write lock at the start, so no other writer can add segments
    // between loading the stored keys and inserting the new ones.
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    auto& c = tx->connection();
    const auto now = DateTimeUtc::now();
    // Checked inside the transaction and before the first write, so an error here returns with
    // nothing changed.
    if (auto linked = check_recruitment_links(c, r.candidate_id, r.vacancy_id); !linked) {
        LOG_ERROR("Failed to save transcript: {}", linked.error());
        return std::move(linked).take_error();
    }

    std::string meeting_id;
    // Stays empty for a new meeting, yet the insert loop still uses it to catch repeats within the
    // request itself.
    SegmentKeys stored;
    if (!r.meeting_id) {
        meeting_id = "meeting-" + new_uuid_v4();
        auto inserted =
            execute_on(c,
                       "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, "
                       "candidate_name, vacancy_id, candidate_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       meeting_id, r.meeting_title, now, now, r.folder_path, r.candidate_name, r.vacancy_id,
                       r.candidate_id);
        if (!inserted) {
            LOG_ERROR("Failed to create meeting '{}': {}", r.meeting_title, inserted.error());
            return std::move(inserted).take_error();
        }
        LOG_INFO("Successfully created meeting with id: {}", meeting_id);
    } else {
        meeting_id = *r.meeting_id;
        // Takes title, folder, candidate and vacancy from the request, unlike `import_recording`,
        // which leaves all but the folder and the update time alone. `created_at` is not touched.
        auto updated = execute_on(
            c,
            "UPDATE meetings SET title = ?, folder_path = ?, candidate_name = ?, vacancy_id = ?, "
            "candidate_id = ?, updated_at = ? WHERE id = ?",
            r.meeting_title, r.folder_path, r.candidate_name, r.vacancy_id, r.candidate_id, now, meeting_id);
        if (!updated) {
            LOG_ERROR("Failed to update meeting '{}': {}", meeting_id, updated.error());
            return std::move(updated).take_error();
        }
        // An UPDATE that matches no row is a success to SQLite; only the count of changed rows
        // reveals an unknown meeting id, before any segment is inserted for it.
        if (*updated == 0) {
            LOG_ERROR("Failed to update meeting '{}': {}", meeting_id, kMeetingNotFoundText);
            return make_error(kMeetingNotFoundText);
        }
        LOG_INFO("Successfully updated existing meeting: {}", meeting_id);
        if (auto loaded = load_stored_segment_keys(c, meeting_id, stored); !loaded)
            return std::move(loaded).take_error();
    }

    auto insert = c.prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
        "duration)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return std::move(insert).take_error();
    std::size_t saved = 0;
    // Lives outside the loop, so its buffer is reused and the text bound to the statement outlasts
    // each round.
    std::string id;
    // The sum is the most keys the set can reach: 300 stored and 50 incoming reserve 350, so the
    // loop causes no rehash.
    stored.keys.reserve(stored.keys.size() + r.segments.size());
    // The set insert is both lookup and record. With ("Hi", 1.5) stored, a request of ("Hi", 1.5),
    // ("Hi", 2.0), ("Hi", 2.0) stores one row: the first matches the stored key, the third matches
    // the second. End time, duration and timestamp play no part.
    for (const auto& segment : r.segments) {
        // A repeated save (a retry, or the page sending the whole transcript again) stores nothing twice.
        if (!stored.keys.insert(segment_key(segment.text, segment.audio_start_time)).second) continue;
        id.assign("transcript-").append(new_uuid_v4());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the binds.
        insert->reset();
        insert->bind_static(1, id);
        insert->bind_static(2, meeting_id);
        insert->bind_static(3, segment.text);
        insert->bind_static(4, segment.timestamp);
        insert->bind(5, segment.audio_start_time);
        insert->bind(6, segment.audio_end_time);
        insert->bind(7, segment.duration);
        // One failed segment ends the save before the commit below, so a partly stored transcript
        // is not committed.
        if (auto inserted = insert->execute(); !inserted) {
            LOG_ERROR("Failed to save transcript segment for meeting {}: {}", meeting_id, inserted.error());
            return std::move(inserted).take_error();
        }
        ++saved;
    }
    LOG_INFO("Successfully saved {} transcript segments for meeting {}", saved, meeting_id);
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return meeting_id;
}

Result<std::string> TranscriptsRepository::import_recording(const DatabaseManager& db,
                                                            const ImportRecordingRequest& r) {
    // Finding the meeting and writing to it share this transaction, so the meeting found cannot be
    // deleted by another writer before its segments are added.
    auto tx = Transaction::begin(db.pool(), Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).take_error();
    auto& c = tx->connection();
    const auto now = DateTimeUtc::now();

    // Gives the id in the first row, or nullopt when no row matches; a failed query is an error,
    // so it is not mistaken for a missing meeting.
    auto find_meeting = [&](const char* sql, const std::string& key) -> Result<std::optional<std::string>> {
        auto stmt = c.prepare(sql);
        if (!stmt) return std::move(stmt).take_error();
        stmt->bind_all(key);
        std::optional<std::string> id;
        auto read = for_each_row(*stmt, [&](Row& row) -> Result<void> {
            // Later rows are walked but ignored, so the query's ORDER BY decides the winner.
            if (!id) id = std::string(row.text_view(0));
            return ok_result();
        });
        if (!read) return std::move(read).take_error();
        return id;
    };
    std::optional<std::string> meeting_id;
    if (r.meeting_id) {
        auto found = find_meeting("SELECT id FROM meetings WHERE id = ?", *r.meeting_id);
        if (!found) return std::move(found).take_error();
        meeting_id = std::move(*found);
        if (!meeting_id)
            LOG_WARN("The recorded meeting {} is gone; the recording becomes a meeting", *r.meeting_id);
    }
    // Reached without a recorded id or when that meeting no longer exists. If two meetings hold
    // the folder, the one created first is taken; if none does, the id stays empty and a new
    // meeting is made below.
    if (!meeting_id) {
        auto found =
            find_meeting("SELECT id FROM meetings WHERE folder_path = ? ORDER BY created_at", r.folder_path);
        if (!found) return std::move(found).take_error();
        meeting_id = std::move(*found);
    }

    SegmentKeys stored;
    if (meeting_id) {
        // For a meeting found by its id this also records the folder, so a later import can find
        // it by folder alone.
        auto updated = execute_on(c, "UPDATE meetings SET folder_path = ?, updated_at = ? WHERE id = ?",
                                  r.folder_path, now, *meeting_id);
        if (!updated) return std::move(updated).take_error();
        if (auto loaded = load_stored_segment_keys(c, *meeting_id, stored); !loaded)
            return std::move(loaded).take_error();
    } else {
        // Only this branch uses `r.title`; an existing meeting keeps the title it has.
        meeting_id = "meeting-" + new_uuid_v4();
        auto inserted = execute_on(c,
                                   "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) "
                                   "VALUES (?, ?, ?, ?, ?)",
                                   *meeting_id, r.title, now, now, r.folder_path);
        if (!inserted) return std::move(inserted).take_error();
    }

    auto insert = c.prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
        "duration)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return std::move(insert).take_error();
    std::size_t saved = 0;
    std::string id;
    for (const auto& segment : r.segments) {
        // Known segments leave `saved` untouched, yet the meeting row's new `updated_at` is still
        // committed when nothing is inserted.
        if (!stored.keys.insert(segment_key(segment.text, segment.audio_start_time)).second) continue;
        id.assign("transcript-").append(new_uuid_v4());
        insert->reset();
        insert->bind_static(1, id);
        insert->bind_static(2, *meeting_id);
        insert->bind_static(3, segment.text);
        insert->bind_static(4, segment.timestamp);
        insert->bind(5, segment.audio_start_time);
        insert->bind(6, segment.audio_end_time);
        insert->bind(7, segment.duration);
        if (auto inserted = insert->execute(); !inserted) return std::move(inserted).take_error();
        ++saved;
    }
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    LOG_INFO("Imported {} transcript segments of a recording into meeting {}", saved, *meeting_id);
    return *meeting_id;
}

// Matches on lower-cased copies but cuts from the original, so the excerpt keeps its capitals.
std::string TranscriptsRepository::get_match_context(std::string_view text, std::string_view query) {
    LowerCaser lower;
    // Two buffers, because both lowered views are in use at the same time.
    std::string text_buffer, query_buffer;
    auto lowered_text = lower.lower(text, text_buffer);
    auto lowered_query = lower.lower(query, query_buffer);
    // An empty query skips the search and keeps 0, so the excerpt is the text's first 100 bytes at
    // most, with "..." when more follows.
    std::size_t p = 0;
    if (!lowered_query.empty()) {
        auto* hit = find_bytes(lowered_text, lowered_query);
        // Without a match the text's beginning stands in, measured in characters and without
        // markers.
        if (!hit) return first_characters(text, kFallbackCharacters);
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - lowered_text.data());
    }
    return excerpt_at(text, p, query.size());
}

Result<std::vector<TranscriptSearchResult>> TranscriptsRepository::search_transcripts(
    const DatabaseManager& db, std::string_view query) {
    // A blank query gives an empty list before any connection is taken.
    if (text::is_blank(query)) return std::vector<TranscriptSearchResult>();

    FoldedFinder finder(query);

    // One snapshot: the meeting titles and the segments belong together.
    auto tx = Transaction::begin(db.pool());
    if (!tx) return std::move(tx).take_error();
    auto& c = tx->connection();

    using Titles = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
    // Joined in memory: a title is looked up only for segments that match.
    Titles titles;
    {
        auto stmt = c.prepare("SELECT id, title FROM meetings");
        if (!stmt) return std::move(stmt).take_error();
        auto walked =
            for_each_row(*stmt, [&](Row& row) { titles.emplace(row.text_view(0), row.text_view(1)); });
        if (!walked) return std::move(walked).take_error();
    }

    std::vector<TranscriptSearchResult> hits;
    // Hits never outnumber the rows: room for them all at once instead of copying a growing list (pages
    // never written cost nothing).
    auto rows = query_int_on(c, "SELECT ifnull(max(rowid), 0) FROM transcripts");
    if (!rows) return std::move(rows).take_error();
    // The highest rowid can far exceed the row count after deletions, hence the cap: 5,000,000
    // reserves 4,000,000, an empty table 0.
    hits.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(*rows, 0, kReservedHitsMax)));

    auto stmt = c.prepare("SELECT meeting_id, transcript, timestamp FROM transcripts");
    if (!stmt) return std::move(stmt).take_error();
    // Remembers the last entry found, so a run of hits in one meeting costs one lookup. The
    // pointer stays valid because `titles` is not changed after this point.
    const Titles::value_type* meeting = nullptr;  // a meeting's segments mostly follow one another
    auto walked = for_each_row(*stmt, [&](Row& row) {
        std::string_view text = row.text_view(1);
        const std::size_t at = finder.find(text);
        // Returns from the lambda only: this row is skipped and the walk goes on.
        if (at == std::string_view::npos) return;
        const std::string_view meeting_id = row.text_view(0);
        if (meeting == nullptr || meeting->first != meeting_id) {
            auto found = titles.find(meeting_id);
            if (found == titles.end()) return;  // a segment without its meeting row
            meeting = &*found;
        }
        // The excerpt is cut at the match just found, as `get_match_context` would find it again.
        hits.emplace_back(meeting->first, meeting->second, excerpt_at(text, at, query.size()),
                          std::string(row.text_view(2)));
    });
    if (!walked) return std::move(walked).take_error();
    if (auto committed = tx->commit(); !committed) return std::move(committed).take_error();
    return hits;
}

// An unknown meeting gives an empty list, not an error. The order is that of text, so "10:00"
// comes before "9:00", and rows with equal timestamps have no set order.
Result<std::vector<std::string>> TranscriptsRepository::get_transcript_texts(const DatabaseManager& db,
                                                                             const std::string& meeting_id) {
    auto connection = db.pool().acquire();
    if (!connection) return std::move(connection).take_error();
    auto stmt =
        (*connection)
            ->prepare("SELECT transcript FROM transcripts WHERE meeting_id = ? ORDER BY timestamp ASC");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(meeting_id);
    std::vector<std::string> texts;
    auto walked = for_each_row(*stmt, [&](Row& row) { texts.emplace_back(row.text_view(0)); });
    if (!walked) return std::move(walked).take_error();
    return texts;
}

}  // namespace tavelo::database
