/*
 * Drives the repository functions against a migrated database and checks their effect with plain
 * SQL. Many results have two layers: the outer one says whether the call failed, the inner bool or
 * optional whether a matching row or value existed, which is why values are dereferenced once or
 * twice. Keys and tokens take a separate path into a fake credential store that counts its calls
 * and can be told to refuse, and the tests compare it with the rows. Triggers that abort a write
 * play the part of a failing database, to show that changes made of several steps are undone
 * together.
 */
#include "database/repositories/calendar_event_repository.h"
#include "database/repositories/candidate_repository.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/scorecard_block_repository.h"
#include "database/repositories/scorecard_repository.h"
#include "database/repositories/settings_repository.h"
#include "db_fixture.h"

#include <functional>
#include <thread>

using tavelo::util::Result;

namespace tavelo::database {
namespace {

using testing::TestDatabase;

// Three meetings cover the sources of a name: links to existing rows, links to rows that are gone,
// and no link but a name in the old column.
TEST(Meetings, DetailsOmitAbsentKeysAndTakeNamesFromRows) {
    TestDatabase t;
    t.exec(R"SQL(
        INSERT INTO vacancies VALUES ('vacancy-1', 'Engineer', 'd', 't', 't');
        INSERT INTO candidates VALUES ('candidate-1', 'Anna', '', 't', 't');
        INSERT INTO meetings VALUES ('m-full', 'Full', '2026-02-19T10:20:30.120+00:00', '2026-02-19 10:20:30',
                                     '/rec', 'Legacy', 'vacancy-1', 'candidate-1');
        INSERT INTO meetings VALUES ('m-gone', 'Gone', '2026-02-18T00:00:00+00:00', '2026-02-18T00:00:00+00:00',
                                     NULL, 'Legacy', 'vacancy-x', 'candidate-x');
        INSERT INTO meetings (id, title, created_at, updated_at, candidate_name)
            VALUES ('m-legacy', '', '2026-02-17T00:00:00+00:00', '2026-02-17T00:00:00+00:00', 'Legacy');
    )SQL");
    // The linked candidate's name, Anna, wins over the text Legacy in the meeting's own column.
    // The time stored with a space comes out in the same +00:00 form as the other.
    EXPECT_EQ(MeetingsRepository::get_meeting(*t.db, "m-full")->to_json().dump(),
              R"({"id":"m-full","title":"Full","created_at":"2026-02-19T10:20:30.120+00:00",)"
              R"("updated_at":"2026-02-19T10:20:30+00:00","transcripts":[],"candidate_name":"Anna",)"
              R"("vacancy_id":"vacancy-1","vacancy_name":"Engineer","candidate_id":"candidate-1"})");
    // The ids are kept although their rows are missing, but both name keys are left out. Legacy is
    // not used as a fallback here, because the meeting does have a candidate_id.
    EXPECT_EQ(MeetingsRepository::get_meeting(*t.db, "m-gone")->to_json().dump(),
              R"({"id":"m-gone","title":"Gone","created_at":"2026-02-18T00:00:00+00:00",)"
              R"("updated_at":"2026-02-18T00:00:00+00:00","transcripts":[],"vacancy_id":"vacancy-x",)"
              R"("candidate_id":"candidate-x"})");
    // Without a candidate_id the old column is the source of the name.
    EXPECT_EQ(MeetingsRepository::get_meeting(*t.db, "m-legacy")->to_json()["candidate_name"], "Legacy");

    auto list = MeetingsRepository::get_meetings(*t.db);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The newest meeting comes first. A list entry has the folder path but not the names, which
    // only the details carry.
    EXPECT_EQ(meeting_list_entry_json((*list)[0]).dump(),
              R"({"id":"m-full","title":"Full","created_at":"2026-02-19T10:20:30.120+00:00",)"
              R"("candidate_id":"candidate-1","vacancy_id":"vacancy-1","folder_path":"/rec"})");
    // Absent links and folder are left out of the entry, while an empty title is still written.
    EXPECT_EQ(meeting_list_entry_json((*list)[2]).dump(),
              R"({"id":"m-legacy","title":"","created_at":"2026-02-17T00:00:00+00:00"})");

    // The last value is a no-break space in UTF-8, so the blank check has to know more than ASCII
    // spaces.
    for (const char* blank : {"", "   ", "\xC2\xA0"}) {
        EXPECT_EQ(MeetingsRepository::get_meeting(*t.db, blank).error(),
                  "encountered unexpected or invalid data: meeting_id cannot be empty");
        // Tests the result itself, so a blank id must be an error here and not a successful
        // "nothing deleted".
        EXPECT_FALSE(MeetingsRepository::delete_meeting(*t.db, blank));
        EXPECT_FALSE(MeetingsRepository::update_meeting_title(*t.db, blank, "x"));
    }
    // An id that is well formed but unknown gets a different error from a blank one.
    EXPECT_EQ(MeetingsRepository::get_meeting(*t.db, "nope").error(),
              "no rows returned by a query that expected to return at least one row");
}

TEST(Meetings, ARecordingIsAFolderOrSegments) {
    TestDatabase t;
    // Separates the two kinds of evidence: a folder without transcript rows, and a transcript row
    // without a folder. The draft has neither, and the blank folder path has to count as none.
    t.exec(R"SQL(
        INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES
            ('m-draft', 'Draft', 't', 't', NULL),
            ('m-blank-folder', 'Blank folder', 't', 't', ''),
            ('m-folder', 'Folder, no speech', 't', 't', '/rec/a'),
            ('m-rows', 'Rows, no folder', 't', 't', NULL);
        INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t-1', 'm-rows', 'hi', '00:01');
    )SQL");
    // An unknown meeting, m-none, is answered with false and not with an error.
    const std::pair<const char*, bool> cases[] = {
        {"m-draft", false}, {"m-blank-folder", false}, {"m-folder", true},
        {"m-rows", true},   {"m-none", false},
    };
    for (const auto& [id, held] : cases) {
        auto answer = MeetingsRepository::holds_recording(*t.db, id);
        ASSERT_TRUE(answer) << id << ": " << answer.error();
        EXPECT_EQ(*answer, held) << id;
    }
}

TEST(Meetings, RenameRecruitmentAndDelete) {
    TestDatabase t;
    // An empty title is accepted on creation.
    auto id = MeetingsRepository::create_meeting(*t.db, "");
    ASSERT_TRUE(id);
    // The table holds one meeting at this point, so the query needs no WHERE. Both times must come
    // from a single reading of the clock.
    EXPECT_EQ(t.scalar("SELECT created_at = updated_at FROM meetings"), "1");
    EXPECT_TRUE(*MeetingsRepository::update_meeting_title(*t.db, *id, "Renamed"));
    // Saving the same title again is still true: the answer says that the meeting was found, not
    // that its text changed.
    EXPECT_TRUE(*MeetingsRepository::update_meeting_title(*t.db, *id, "Renamed"));
    EXPECT_FALSE(*MeetingsRepository::update_meeting_title(*t.db, "meeting-none", "x"));
    // A rename writes the time with a space and without an offset. Readers of this column
    // therefore have to accept both forms.
    EXPECT_EQ(
        t.scalar("SELECT updated_at LIKE '____-__-__ __:__:__%' AND updated_at NOT LIKE '%+%' FROM meetings"),
        "1");

    // Links go only to rows that exist.
    EXPECT_EQ(
        MeetingsRepository::update_meeting_recruitment(*t.db, *id, "candidate-1", "vacancy-1", "T").error(),
        "Candidate not found");
    // The call above failed while neither row existed; with both in place the same arguments must
    // succeed.
    t.exec(
        "INSERT INTO vacancies VALUES ('vacancy-1', 'Engineer', 'd', 't', 't');"
        "INSERT INTO candidates VALUES ('candidate-1', 'Anna', '', 't', 't');");
    EXPECT_TRUE(*MeetingsRepository::update_meeting_recruitment(*t.db, *id, "candidate-1", "vacancy-1", "T"));
    // Passing no candidate removes the link, it does not mean "leave as it is".
    EXPECT_TRUE(*MeetingsRepository::update_meeting_recruitment(*t.db, *id, std::nullopt, "vacancy-1", "T"));
    EXPECT_EQ(t.scalar("SELECT ifnull(candidate_id, 'NULL') FROM meetings"), "NULL");
    // A blank meeting id is a plain false here, unlike renaming and deleting, where it is an
    // error.
    EXPECT_FALSE(
        *MeetingsRepository::update_meeting_recruitment(*t.db, "   ", std::nullopt, std::nullopt, "T"));

    // Everything that belongs to the meeting goes with it; a calendar event only loses its link.
    t.exec(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', '" + *id +
        "', 'x', 'y');"
        "INSERT INTO transcript_chunks VALUES ('" +
        *id +
        "', NULL, 'x', 'm', 'm', NULL, NULL, 't');"
        "INSERT INTO scorecards VALUES ('sc1', '" +
        *id +
        "', '', 'completed', 't', 't', NULL, NULL);"
        "INSERT INTO scorecard_sections VALUES ('s1', 'sc1', 'b', 'n', 'p', 0, NULL, 'pending', 0, 't', 't');"
        "INSERT INTO interview_scorecard_blocks VALUES ('" +
        *id +
        "', 'sblk-default-facts', 1, 0, 't');"
        "INSERT INTO calendar_events VALUES ('e1', 'c', 'Call', NULL, 'a', 'b', NULL, NULL, NULL, 's', '" +
        *id +
        "');"
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('other', 'o', 't', 't');"
        "INSERT INTO scorecards VALUES ('sc2', 'other', '', 'completed', 't', 't', NULL, NULL);");
    // A second meeting with its own scorecard is present, so a delete that reached too far would
    // show in the counts.
    EXPECT_TRUE(*MeetingsRepository::delete_meeting(*t.db, *id));
    // One digit per count, in the order of the query: no transcripts, no chunks, one scorecard
    // (sc2 of the other meeting), no sections, no interview blocks, and one calendar event that
    // lost its link.
    EXPECT_EQ(
        t.scalar("SELECT (SELECT COUNT(*) FROM transcripts) || (SELECT COUNT(*) FROM transcript_chunks) || "
                 "(SELECT COUNT(*) FROM scorecards) || (SELECT COUNT(*) FROM scorecard_sections) || "
                 "(SELECT COUNT(*) FROM interview_scorecard_blocks) || (SELECT COUNT(*) FROM calendar_events "
                 "WHERE meeting_id IS NULL)"),
        "001001");
    // Deleting again finds no row and says so with false.
    EXPECT_FALSE(*MeetingsRepository::delete_meeting(*t.db, *id));
}

// Follows the keys through saving, removing, moving from old rows and a refusing store. The steps
// build on each other's rows and stored keys, so their order matters.
TEST(Settings, KeysLiveInTheCredentialStore) {
    TestDatabase t;
    // With no settings row the calls succeed and hold nothing. Further down, a row without a key
    // gives an empty text instead, so callers can tell the two apart.
    EXPECT_FALSE(*SettingsRepository::get_model_config(*t.db));
    EXPECT_FALSE(*SettingsRepository::get_api_key(*t.db));
    EXPECT_FALSE(*SettingsRepository::get_transcript_config_with_key(*t.db));
    EXPECT_FALSE(*SettingsRepository::get_transcript_api_key(*t.db, "groq"));

    ASSERT_TRUE(
        SettingsRepository::save_model_config(*t.db, "openrouter", "m", "small", "sk-secret", "http://x"));
    EXPECT_EQ(t.credentials->items().at("apiKey"), "sk-secret");
    // The secret goes to the store and the column stays NULL, so the database file does not hold
    // it.
    EXPECT_EQ(t.scalar("SELECT ifnull(apiKey, 'NULL') FROM settings"), "NULL");
    EXPECT_EQ(**SettingsRepository::get_api_key(*t.db), "sk-secret");
    // Saving without a key takes the old one out of the store as well.
    ASSERT_TRUE(
        SettingsRepository::save_model_config(*t.db, "openrouter", "m", "small", std::nullopt, std::nullopt));
    EXPECT_EQ(t.credentials->items().count("apiKey"), 0u);
    // Saved without a key: read as none without asking the store, whatever it holds; the launch has
    // nothing to settle, the store having taken the removal.
    ASSERT_TRUE(t.credentials->set("apiKey", "sk-stale"));
    // Taken after the set above, so that only calls made by the repository can change the count.
    const int calls = t.credentials->calls();
    EXPECT_EQ(**SettingsRepository::get_api_key(*t.db), "");
    EXPECT_FALSE((*SettingsRepository::get_model_config(*t.db))->apiKey);
    EXPECT_FALSE((*SettingsRepository::get_model_config(*t.db))->apiEndpoint);
    EXPECT_FALSE((*SettingsRepository::get_model_row(*t.db))->apiKey);
    // Nothing is owed at this point, so this must not touch the store; the comparison below covers
    // it together with the reads above.
    SettingsRepository::settle_keyless_rows(*t.db);
    EXPECT_EQ(t.credentials->calls(), calls);
    // A row whose removal a process left owed is settled by the next launch, once.
    t.exec("UPDATE settings SET apiKey = ''");
    // An empty text in the column marks a removal that is still due. Settling makes one call to
    // the store, which drops sk-stale, and clears the mark, so the second run below makes none.
    SettingsRepository::settle_keyless_rows(*t.db);
    EXPECT_EQ(t.credentials->calls(), calls + 1);
    EXPECT_EQ(t.credentials->items().count("apiKey"), 0u);
    SettingsRepository::settle_keyless_rows(*t.db);
    EXPECT_EQ(t.credentials->calls(), calls + 1);
    EXPECT_EQ(**SettingsRepository::get_api_key(*t.db), "");

    // A key an earlier version left in the column moves into the store on the first read.
    t.exec("UPDATE settings SET apiKey = 'legacy-key'");
    EXPECT_EQ(**SettingsRepository::get_api_key(*t.db), "legacy-key");
    // Once the key is in the store the column is emptied, so the secret is no longer held in two
    // places.
    EXPECT_EQ(t.scalar("SELECT ifnull(apiKey, 'NULL') FROM settings"), "NULL");
    EXPECT_EQ(t.credentials->items().at("apiKey"), "legacy-key");

    // No transcript row exists yet, so saving a key creates one, with large-v3 as the model for
    // this provider. The key goes under the account name whisperApiKey.
    ASSERT_TRUE(SettingsRepository::save_transcript_api_key(*t.db, "localWhisper", "wk"));
    EXPECT_EQ(t.scalar("SELECT provider || '/' || model FROM transcript_settings"), "localWhisper/large-v3");
    EXPECT_EQ(t.credentials->items().at("whisperApiKey"), "wk");
    ASSERT_TRUE(SettingsRepository::save_transcript_api_key(*t.db, "groq", "gk"));
    ASSERT_TRUE(SettingsRepository::save_transcript_config(*t.db, "openai", "whisper-1"));
    // Keys are held per provider: the one for groq can be read while openai is the provider in the
    // row.
    EXPECT_EQ(**SettingsRepository::get_transcript_api_key(*t.db, "groq"), "gk");
    // With a row present, a provider whose key was not saved gives an empty text, where the same
    // kind of call gave nothing before there was a row.
    EXPECT_EQ(**SettingsRepository::get_transcript_api_key(*t.db, "deepgram"), "");
    // This provider takes no key: saving one succeeds without storing it, and reading gives
    // nothing instead of an empty text.
    ASSERT_TRUE(SettingsRepository::save_transcript_api_key(*t.db, "parakeet", "ignored"));
    EXPECT_FALSE(*SettingsRepository::get_transcript_api_key(*t.db, "parakeet"));
    // Provider names are matched exactly, including case, and whisper is not accepted for
    // localWhisper.
    for (const char* bad : {"Groq", "whisper", ""}) {
        EXPECT_EQ(SettingsRepository::get_transcript_api_key(*t.db, bad).error(),
                  std::string("encountered unexpected or invalid data: Invalid provider: ") + bad);
        EXPECT_FALSE(SettingsRepository::save_transcript_api_key(*t.db, bad, "k"));
    }
    // The model key, the whisper key and the groq key. The ignored key and the refused providers
    // added nothing.
    EXPECT_EQ(t.credentials->items().size(), 3u);

    // A store that refuses leaves the row as it was.
    t.credentials->fail_with("Credential store write failed: locked");
    EXPECT_EQ(SettingsRepository::save_model_config(*t.db, "x", "y", "z", "k", std::nullopt).error(),
              "Credential store write failed: locked");
    // The failed save asked for provider x, but the row still says openrouter.
    EXPECT_EQ(t.scalar("SELECT provider FROM settings"), "openrouter");
}

// A row that cannot be written after its key was stored puts the key back: key and row change together.
// The row and its provider's key in one read: a stored key, none stored (the empty text), a store that
// refuses, no key for "parakeet", and a stored provider outside the table.
TEST(Settings, TheTranscriptRowAndItsKeyReadOnce) {
    TestDatabase t;
    // In key, no value means that no key applies or it could not be read, while an empty text
    // means that none is stored. failure is what the store is told to answer, and error is the
    // text expected beside the row.
    struct Case {
        const char* provider;
        std::optional<std::string> stored;
        std::optional<std::string> failure;
        std::optional<std::string> key;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"groq", "gsk", std::nullopt, "gsk", std::nullopt},
        {"deepgram", std::nullopt, std::nullopt, "", std::nullopt},
        {"openai", "sk", "locked", std::nullopt, "locked"},
        {"parakeet", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"Groq", std::nullopt, std::nullopt, std::nullopt,
         "encountered unexpected or invalid data: Invalid provider: Groq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Clears the refusal left by the case before, or preparing the store for this one would
        // fail.
        t.credentials->fail_with(std::nullopt);
        t.exec("DELETE FROM transcript_settings");
        // Written with plain SQL because the repository refuses an unknown provider such as Groq,
        // which this test needs in the row.
        t.exec(std::string("INSERT INTO transcript_settings (id, provider, model) VALUES ('1', '") +
               c.provider + "', 'm')");
        // The account lookup fails for Groq and holds no account for parakeet, so there is nothing
        // to prepare for those two. For the others the store is set or emptied, which keeps keys
        // of earlier cases out.
        if (auto account = transcript_key_account(c.provider); account && *account) {
            if (c.stored)
                ASSERT_TRUE(t.credentials->set(**account, *c.stored));
            else
                ASSERT_TRUE(t.credentials->remove(**account));
        }
        // The refusal begins after the preparation, so it affects only the read under test.
        t.credentials->fail_with(c.failure);
        auto read = SettingsRepository::get_transcript_config_with_key(*t.db);
        // The read must succeed even when the key cannot be had: the trouble is reported in
        // key_error and the row is still returned.
        ASSERT_TRUE(read && *read) << (read ? "no row" : read.error());
        EXPECT_EQ((*read)->setting.provider, c.provider);
        EXPECT_EQ((*read)->key, c.key);
        // Reduces the optional error to its message, so one comparison covers both "no error" and
        // "this error".
        EXPECT_EQ((*read)->key_error ? std::optional<std::string>((*read)->key_error->message) : std::nullopt,
                  c.error);
    }
}

TEST(Settings, ARowThatCannotBeWrittenPutsTheKeyBack) {
    TestDatabase t;
    ASSERT_TRUE(
        SettingsRepository::save_model_config(*t.db, "openrouter", "m", "small", "old", std::nullopt));
    ASSERT_TRUE(SettingsRepository::save_transcript_config_with_key(*t.db, "groq", "w", "old-groq"));
    // The triggers come after the first saves, so both rows exist and the saves below run into
    // them as updates. By then a save may already have changed the store.
    t.exec(
        "CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); "
        "END;"
        "CREATE TRIGGER refuse_transcript BEFORE UPDATE ON transcript_settings "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    // Holds the save as a function, so all four kinds of save go through the same checks.
    struct Case {
        const char* what;
        std::function<Result<void>()> save;
    };
    // Undoing differs by case: a replaced key needs its old value back, a removed one has to
    // return, and the openai key, which did not exist before, has to disappear again.
    const std::vector<Case> cases = {
        {"a new model key",
         [&] {
             return SettingsRepository::save_model_config(*t.db, "openai_compatible", "x", "small", "new",
                                                          "http://127.0.0.1:9/v1");
         }},
        {"no model key",
         [&] {
             return SettingsRepository::save_model_config(*t.db, "default", "", "small", std::nullopt,
                                                          std::nullopt);
         }},
        {"a new transcription key",
         [&] { return SettingsRepository::save_transcript_config_with_key(*t.db, "groq", "v", "new-groq"); }},
        {"another provider's key",
         [&] { return SettingsRepository::save_transcript_config_with_key(*t.db, "openai", "v", "new"); }},
    };
    // A copy of the whole store. Comparing all of it also catches a leftover entry under another
    // account.
    const auto before = t.credentials->items();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 + 7 * 256.
        EXPECT_EQ(c.save().error(), "error returned from database: (code: 1811) disk full");
        EXPECT_EQ(t.credentials->items(), before);
        EXPECT_EQ(t.scalar("SELECT provider || '/' || model FROM settings"), "openrouter/m");
        EXPECT_EQ(t.scalar("SELECT provider || '/' || model FROM transcript_settings"), "groq/w");
    }
}

// Builds an event with fixed calendar, title and sync time. The times are parsed and dereferenced
// without a check, so callers must pass valid ones.
CalendarEvent event(std::string id, std::string start, std::string end,
                    std::optional<std::string> meeting = {}) {
    CalendarEvent e;
    e.id = std::move(id);
    e.calendar_id = "primary";
    e.title = "Call";
    e.start_time = *DateTimeUtc::parse(start);
    e.end_time = *DateTimeUtc::parse(end);
    e.synced_at = *DateTimeUtc::parse("2026-02-19T00:00:00Z");
    e.meeting_id = std::move(meeting);
    return e;
}

// Covers storing, linking, searching and deleting events first, then the tokens, which share the
// credential store with the settings.
TEST(Calendar, EventsAndTokens) {
    TestDatabase t;
    t.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'x', 't', 't')");
    ASSERT_TRUE(CalendarEventRepository::upsert_events(
        *t.db, {event("e1", "2026-02-19T10:00:00Z", "2026-02-19T11:00:00Z"),
                event("e2", "2026-02-19T10:02:00Z", "2026-02-19T10:30:00Z")}));
    EXPECT_TRUE(*CalendarEventRepository::link_event_to_meeting(*t.db, "e1", "m1"));
    // An unknown event is a successful false, not an error.
    EXPECT_FALSE(*CalendarEventRepository::link_event_to_meeting(*t.db, "nope", "m1"));
    // Syncs e1 again with a new title and no meeting. The title must change, but the link made
    // above has to survive, since data from the calendar does not carry it.
    auto again = event("e1", "2026-02-19T10:00:00Z", "2026-02-19T11:00:00Z");
    again.title = "Renamed";
    ASSERT_TRUE(CalendarEventRepository::upsert_events(*t.db, {again}));
    auto stored = *CalendarEventRepository::get_event(*t.db, "e1");
    EXPECT_EQ(stored->title, "Renamed");
    EXPECT_EQ(stored->meeting_id.value_or(""), "m1");

    // Both bounds are included: e1 starts exactly at the lower one and e2 exactly at the upper
    // one.
    auto window = CalendarEventRepository::get_events_starting_within(
        *t.db, *DateTimeUtc::parse("2026-02-19T10:00:00Z"), *DateTimeUtc::parse("2026-02-19T10:02:00Z"));
    EXPECT_EQ(window->size(), 2u);
    // An event is past when its end lies strictly before the given time. e2 ends at 10:30:00, so
    // it stays at that second and goes one second later, while e1 ends at 11:00 and remains.
    EXPECT_EQ(
        *CalendarEventRepository::delete_past_events(*t.db, *DateTimeUtc::parse("2026-02-19T10:30:00Z")), 0u);
    EXPECT_EQ(
        *CalendarEventRepository::delete_past_events(*t.db, *DateTimeUtc::parse("2026-02-19T10:30:01Z")), 1u);

    // Tokens: only in the credential store, and connected only with both.
    EXPECT_FALSE(*CalendarEventRepository::is_connected(*t.db));
    auto expiry = *DateTimeUtc::parse("2026-02-19T12:00:00Z");
    // An access token without a refresh token is stored, but it does not count as connected.
    ASSERT_TRUE(CalendarEventRepository::store_oauth_tokens(*t.db, "access-1", std::nullopt, expiry));
    EXPECT_FALSE(*CalendarEventRepository::is_connected(*t.db));
    ASSERT_TRUE(CalendarEventRepository::store_oauth_tokens(*t.db, "access-2", "refresh-1", expiry));
    // Leaving out the refresh token keeps the one stored before: afterwards access-3 is paired
    // with refresh-1.
    ASSERT_TRUE(CalendarEventRepository::store_oauth_tokens(*t.db, "access-3", std::nullopt, expiry));
    EXPECT_TRUE(*CalendarEventRepository::is_connected(*t.db));
    auto tokens = **CalendarEventRepository::get_oauth_tokens(*t.db);
    EXPECT_EQ(tokens.access_token, "access-3");
    EXPECT_EQ(tokens.refresh_token.value_or(""), "refresh-1");
    // Both columns are NULL, which shows that the tokens did not also go into the row.
    EXPECT_EQ(
        t.scalar(
            "SELECT ifnull(access_token, 'NULL') || ifnull(refresh_token, 'NULL') FROM calendar_sync_state"),
        "NULLNULL");
    ASSERT_TRUE(CalendarEventRepository::clear_oauth_tokens(*t.db));
    EXPECT_FALSE(*CalendarEventRepository::is_connected(*t.db));
    EXPECT_FALSE(*CalendarEventRepository::get_oauth_tokens(*t.db));
    // Clearing has to remove the secrets themselves, not just mark the row as disconnected.
    EXPECT_TRUE(t.credentials->items().empty());

    // Tokens an earlier version stored in the row move into the store on the first read.
    t.exec(
        "UPDATE calendar_sync_state SET is_connected = 1, access_token = 'old-a', refresh_token = 'old-r'");
    // Asking for the connection state is itself the first read, so it already moves the old tokens
    // into the store and empties the columns.
    EXPECT_TRUE(*CalendarEventRepository::is_connected(*t.db));
    EXPECT_EQ(t.credentials->items().at("refresh_token"), "old-r");
    EXPECT_EQ(t.scalar("SELECT ifnull(access_token, 'NULL') FROM calendar_sync_state"), "NULL");
}

// Walks one set of blocks through the library, a vacancy and an interview. Each stage takes over
// what the one before it left, including the block that gets switched off.
TEST(Blocks, LibraryVacancyAndInterviewRules) {
    TestDatabase t;
    auto first = ScorecardBlockRepository::create(*t.db, "Mine", "p");
    auto second = ScorecardBlockRepository::create(*t.db, "Mine 2", "p");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->starts_with("sblock-"));
    // The five seeded defaults hold positions 0 to 4, so new blocks are appended at 5 and 6.
    EXPECT_EQ((*ScorecardBlockRepository::get_by_id(*t.db, *first))->position, 5);
    EXPECT_EQ((*ScorecardBlockRepository::get_by_id(*t.db, *second))->position, 6);
    ASSERT_TRUE(ScorecardBlockRepository::increment_usage(*t.db, *first));
    auto library = *ScorecardBlockRepository::get_library(*t.db);
    // The library leaves out the seeded defaults and lists just the two blocks made here.
    ASSERT_EQ(library.size(), 2u);
    EXPECT_EQ(library[0].id, *first);
    // Changing or removing a default block is accepted without an error but has no effect, as the
    // unchanged name shows.
    ASSERT_TRUE(ScorecardBlockRepository::update(*t.db, "sblk-default-facts", "Hacked", "x"));
    ASSERT_TRUE(ScorecardBlockRepository::remove(*t.db, "sblk-default-facts"));
    EXPECT_EQ((*ScorecardBlockRepository::get_by_id(*t.db, "sblk-default-facts"))->name, "Facts");

    auto vacancy = VacancyRepository::create_with_default_blocks(*t.db, "Engineer", "d");
    ASSERT_TRUE(vacancy) << vacancy.error();
    EXPECT_EQ(VacancyRepository::create_with_default_blocks(*t.db, "Engineer", "other").error(),
              "A vacancy with this name already exists");
    // Names are compared with case, so engineer is a different vacancy from Engineer.
    EXPECT_TRUE(VacancyRepository::create_with_default_blocks(*t.db, "engineer", "d"));
    // Two vacancies with five defaults each make 10. The refused duplicate left no links, and the
    // user's library blocks are not linked on their own.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM vacancy_scorecard_blocks"), "10");
    ASSERT_TRUE(
        VacancyScorecardBlockRepository::toggle_block(*t.db, *vacancy, "sblk-default-concerns", false));
    // Attaching a block that is already linked succeeds but does not switch it on again; the
    // interview below still gets it hidden.
    ASSERT_TRUE(VacancyScorecardBlockRepository::attach_block(*t.db, *vacancy, "sblk-default-concerns"));
    auto custom = VacancyScorecardBlockRepository::create_custom(*t.db, *vacancy, "Custom", "p");
    ASSERT_TRUE(custom);
    auto vblocks = *VacancyScorecardBlockRepository::get_blocks_for_vacancy(*t.db, *vacancy);
    // Five defaults and the custom block, which comes last.
    ASSERT_EQ(vblocks.size(), 6u);
    EXPECT_EQ(vblocks.back().id, *custom);

    t.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'x', 't', 't'), ('m2', 'y', "
        "'t', 't')");
    // Copies the vacancy's six blocks to the interview, with their order and their on or off
    // state.
    ASSERT_TRUE(InterviewScorecardBlockRepository::init_for_interview(*t.db, "m1", *vacancy));
    auto blocks = *InterviewScorecardBlockRepository::get_blocks(*t.db, "m1");
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0].id, "sblk-default-experience");
    EXPECT_FALSE(blocks[2].visible);  // the disabled vacancy block comes in hidden
    EXPECT_TRUE(blocks[5].is_custom);
    // Six blocks less the hidden one.
    EXPECT_EQ(InterviewScorecardBlockRepository::get_visible_blocks(*t.db, "m1")->size(), 5u);
    // Adding the hidden block again must not reveal it, as the check on entry 2 shows, and six
    // blocks are left after this call and the next.
    ASSERT_TRUE(InterviewScorecardBlockRepository::add_block(*t.db, "m1", "sblk-default-concerns"));
    ASSERT_TRUE(InterviewScorecardBlockRepository::remove_block(*t.db, "m1", "sblk-default-facts"));
    EXPECT_EQ(InterviewScorecardBlockRepository::get_blocks(*t.db, "m1")->size(), 6u);
    EXPECT_FALSE((*InterviewScorecardBlockRepository::get_blocks(*t.db, "m1"))[2].visible);

    // Two fills of one meeting at once: both succeed, one set of links.
    std::vector<std::thread> threads;
    // One slot per thread, made before they start. Each thread writes its own element and the
    // vector does not grow, so no lock is needed.
    std::vector<Result<void>> results(4, Result<void>());
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { results[i] = InterviewScorecardBlockRepository::init_for_interview(*t.db, "m2", ""); });
    // All threads have to finish before the results are read.
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    // An empty vacancy id means the five defaults, and four fills at once still leave one set of
    // them.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM interview_scorecard_blocks WHERE meeting_id = 'm2'"), "5");
    // Starts the interview over without a vacancy. The custom block is dropped and the block
    // hidden earlier is visible again, which gives five.
    ASSERT_TRUE(InterviewScorecardBlockRepository::reinit(*t.db, "m1", std::nullopt));
    EXPECT_EQ(
        t.scalar("SELECT COUNT(*) FROM interview_scorecard_blocks WHERE meeting_id = 'm1' AND visible = 1"),
        "5");
}

TEST(Scorecards, ReplaceAndSectionsAreAtomic) {
    TestDatabase t;
    auto now = DateTimeUtc::now();
    ScorecardModel card{"scorecard-1", "m1", "", "pending", now, now, std::nullopt, std::nullopt};
    ASSERT_TRUE(ScorecardRepository::create_scorecard(*t.db, card));
    // The sections are created as a, then b, with positions 1 and 0, so reading them back shows
    // that position decides the order and not insertion.
    ScorecardSectionModel a{"ssec-a",     "scorecard-1", "b1",  "n", "p", 1,
                            std::nullopt, "pending",     false, now, now};
    ScorecardSectionModel b = a;
    b.id = "ssec-b";
    b.position = 0;
    ASSERT_TRUE(ScorecardRepository::create_sections(*t.db, {a, b}));
    EXPECT_EQ((*ScorecardRepository::get_sections_by_scorecard(*t.db, "scorecard-1"))[0].id, "ssec-b");
    EXPECT_EQ(**ScorecardRepository::get_max_section_position(*t.db, "scorecard-1"), 1);
    // A scorecard without sections has no highest position. This must not be reported as 0, which
    // is a valid position.
    EXPECT_FALSE(*ScorecardRepository::get_max_section_position(*t.db, "none"));
    ASSERT_TRUE(ScorecardRepository::save_section_edit(*t.db, "ssec-a", "mine"));
    // Generated content replaces the user's text, but the mark that the section was edited stays.
    ASSERT_TRUE(ScorecardRepository::update_section_content(*t.db, "ssec-a", "gen", "completed"));
    auto edited = **ScorecardRepository::get_section_by_id(*t.db, "ssec-a");
    EXPECT_TRUE(edited.is_edited);
    EXPECT_EQ(edited.status, "completed");

    // A duplicate section id fails the whole list.
    ScorecardSectionModel c = a;
    c.id = "ssec-c";
    // The new section comes before the duplicate, so it would be left behind if the list were not
    // written as one transaction. The count below stays at two.
    EXPECT_FALSE(ScorecardRepository::create_sections(*t.db, {c, a}));
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM scorecard_sections"), "2");

    // A replacement that fails keeps the old scorecard and its edits.
    t.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON scorecards WHEN NEW.id = 'scorecard-bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ScorecardModel bad = card;
    bad.id = "scorecard-bad";
    EXPECT_FALSE(ScorecardRepository::replace_scorecard(*t.db, bad));
    // The old scorecard is found again whatever the failed replacement had already removed.
    EXPECT_EQ((*ScorecardRepository::get_scorecard_by_meeting(*t.db, "m1"))->id, "scorecard-1");
    EXPECT_EQ(t.scalar("SELECT content FROM scorecard_sections WHERE id = 'ssec-a'"), "gen");
    ScorecardModel good = card;
    good.id = "scorecard-2";
    ASSERT_TRUE(ScorecardRepository::replace_scorecard(*t.db, good));
    // The replaced scorecard takes its sections with it.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM scorecard_sections"), "0");

    // A whole scorecard takes the place of the one it names, sections and all, in one transaction: a
    // failure, or an earlier one gone meanwhile, stores nothing.
    ScorecardModel whole = card;
    whole.id = "scorecard-3";
    ScorecardSectionModel d = a;
    d.id = "ssec-d";
    // The section must name the new scorecard, not the one it was copied from.
    d.scorecard_id = whole.id;
    // The same section id twice makes the call itself fail, so the result is an error.
    EXPECT_FALSE(ScorecardRepository::replace_whole_scorecard(*t.db, "scorecard-2", whole, {d, d}));
    // Here the call succeeds but answers false: scorecard-1 was replaced earlier, so there is
    // nothing to take the place of. Callers need to check both layers.
    EXPECT_FALSE(*ScorecardRepository::replace_whole_scorecard(*t.db, "scorecard-1", whole, {d}));
    EXPECT_EQ((*ScorecardRepository::get_scorecard_by_meeting(*t.db, "m1"))->id, "scorecard-2");
    ASSERT_TRUE(*ScorecardRepository::replace_whole_scorecard(*t.db, "scorecard-2", whole, {d}));
    // One row remains, and it belongs to the new scorecard.
    EXPECT_EQ(t.scalar("SELECT scorecard_id || ' ' || id FROM scorecard_sections"), "scorecard-3 ssec-d");
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM scorecards"), "1");
}

TEST(Candidates, CreateListUpdate) {
    TestDatabase t;
    auto anna = CandidateRepository::create_new(*t.db, "Anna", "");
    ASSERT_TRUE(anna);
    // An empty CV text is stored as empty text and read back the same.
    EXPECT_EQ((*CandidateRepository::get_by_id(*t.db, anna->id))->cv_text, "");
    // As with meetings, an update that changes nothing is true as long as the row exists; an
    // unknown id gives false.
    EXPECT_TRUE(*CandidateRepository::update(*t.db, anna->id, "Anna", ""));
    EXPECT_FALSE(*CandidateRepository::update(*t.db, "candidate-none", "x", ""));
    EXPECT_EQ(CandidateRepository::get_all(*t.db)->size(), 1u);
}

}  // namespace
}  // namespace tavelo::database
