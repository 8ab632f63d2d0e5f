/*
 * Holds the whole schema history as SQL text and turns it into the list that run_migrations works
 * through. Most steps are fixed strings; the ones that seed or change default scorecard blocks are
 * generated from the arrays in default_blocks.h. build puts them in order and make hashes each
 * text, so the generated SQL must come out byte for byte the same on every start. Once a step has
 * been applied somewhere, even a changed space in its text makes run_migrations refuse that
 * database, so schema changes go into a new step at the end.
 */
#include "database/migrations.h"

#include "database/default_blocks.h"

#include <openssl/sha.h>

#include <string_view>

namespace tavelo::database {
namespace {

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s'. The
// generated steps are plain scripts without bound parameters, so block names and prompts have to
// be quoted here.
std::string sql_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Writes one INSERT per block, in array order, with created_at used for both timestamps. The
// caller passes a fixed time because the current time would change the checksum on each start.
// Reordering or editing an array changes the checksum as well.
template <std::size_t N>
std::string insert_blocks(const std::array<DefaultBlock, N>& blocks, std::string_view created_at) {
    std::string sql;
    for (const auto& b : blocks) {
        sql +=
            "INSERT INTO scorecard_blocks (id, name, prompt, is_default, position, created_at, updated_at) "
            "VALUES (";
        sql += sql_quote(b.id) + ", " + sql_quote(b.name) + ", " + sql_quote(b.prompt) + ", 1, " +
               std::to_string(b.position) + ", " + sql_quote(created_at) + ", " + sql_quote(created_at) +
               ");\n";
    }
    return sql;
}

const char* const kInitialSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS transcripts (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    transcript TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    summary TEXT,
    action_items TEXT,
    key_points TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS summary_processes (
    meeting_id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT,
    result TEXT,
    start_time TEXT,
    end_time TEXT,
    chunk_count INTEGER DEFAULT 0,
    processing_time REAL DEFAULT 0.0,
    metadata TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS transcript_chunks (
    meeting_id TEXT PRIMARY KEY,
    meeting_name TEXT,
    transcript_text TEXT NOT NULL,
    model TEXT NOT NULL,
    model_name TEXT NOT NULL,
    chunk_size INTEGER,
    overlap INTEGER,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT
);
CREATE TABLE IF NOT EXISTS transcript_settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperApiKey TEXT,
    deepgramApiKey TEXT,
    elevenLabsApiKey TEXT,
    groqApiKey TEXT,
    openaiApiKey TEXT
);
)SQL";

// The PRAGMA lines are no-ops inside the migration's transaction; kept as the step was written.
const char* const kAddOpenrouterKey = R"SQL(
PRAGMA foreign_keys = OFF;
CREATE TABLE IF NOT EXISTS settings_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
);
INSERT INTO settings_new SELECT *, NULL FROM settings;
DROP TABLE settings;
ALTER TABLE settings_new RENAME TO settings;
PRAGMA foreign_keys = ON;
)SQL";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so running this twice would fail on a duplicate
// column; the recorded version prevents that. The new columns allow NULL, which is what existing
// rows get.
const char* const kAddAudioSyncFields = R"SQL(
ALTER TABLE meetings ADD COLUMN folder_path TEXT;
ALTER TABLE transcripts ADD COLUMN audio_start_time REAL;
ALTER TABLE transcripts ADD COLUMN audio_end_time REAL;
ALTER TABLE transcripts ADD COLUMN duration REAL;
)SQL";

const char* const kAddOllamaEndpoint = R"SQL(
ALTER TABLE settings ADD COLUMN ollamaEndpoint TEXT;
)SQL";

// The sync state is a single row with the id 'singleton', created here so that later code can
// update it without inserting first. Deleting a meeting keeps its calendar event and only clears
// meeting_id, provided foreign keys are enforced on the connection.
const char* const kAddGoogleCalendar = R"SQL(
CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY,
    calendar_id TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    participants TEXT,
    location TEXT,
    meeting_link TEXT,
    synced_at TEXT NOT NULL,
    meeting_id TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS calendar_sync_state (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    last_sync_at TEXT,
    sync_token TEXT,
    is_connected INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_calendar_events_start_time ON calendar_events(start_time);
INSERT OR IGNORE INTO calendar_sync_state (id, is_connected) VALUES ('singleton', 0);
)SQL";

const char* const kAddOauthTokens = R"SQL(
ALTER TABLE calendar_sync_state ADD COLUMN access_token TEXT;
ALTER TABLE calendar_sync_state ADD COLUMN refresh_token TEXT;
ALTER TABLE calendar_sync_state ADD COLUMN token_expires_at TEXT;
)SQL";

// Rebuilds the table without copying rows, so saved settings are gone after this step. One apiKey
// and one apiEndpoint replace the column per provider, and these are the columns Setting::from_row
// reads.
const char* const kSimplifySettings = R"SQL(
DROP TABLE IF EXISTS settings;
CREATE TABLE settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL DEFAULT 'default',
    model TEXT NOT NULL DEFAULT '',
    whisperModel TEXT NOT NULL DEFAULT 'large-v3',
    apiKey TEXT,
    apiEndpoint TEXT
);
)SQL";

// custom_block_templates comes first because summary_sections refers to it. Both tables, and
// summary_processes with the two columns added here, are removed again by "drop summary tables",
// but the step must stay for databases that have recorded it.
const char* const kAddSummarySections = R"SQL(
CREATE TABLE IF NOT EXISTS custom_block_templates (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    instruction TEXT NOT NULL,
    format TEXT NOT NULL DEFAULT 'paragraph',
    item_format TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS summary_sections (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    title TEXT NOT NULL,
    instruction TEXT NOT NULL,
    format TEXT NOT NULL DEFAULT 'paragraph',
    item_format TEXT,
    content TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    source TEXT NOT NULL DEFAULT 'builtin',
    custom_block_template_id TEXT,
    is_edited INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE,
    FOREIGN KEY (custom_block_template_id) REFERENCES custom_block_templates(id) ON DELETE SET NULL
);
ALTER TABLE summary_processes ADD COLUMN template_id TEXT;
ALTER TABLE summary_processes ADD COLUMN section_visibility TEXT;
)SQL";

// Names are unique, so inserting or renaming to a name already in use fails with a constraint
// error.
const char* const kCreateVacancies = R"SQL(
CREATE TABLE IF NOT EXISTS vacancies (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    description TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)SQL";

// Only the table; build appends the first seven default blocks, and both parts are hashed as one
// text.
const char* const kCreateScorecardBlocksTable = R"SQL(
CREATE TABLE IF NOT EXISTS scorecard_blocks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    prompt TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)SQL";

// The double key allows a block at most once per vacancy. With foreign keys enforced, deleting
// either the vacancy or the block removes the link.
const char* const kCreateVacancyScorecardBlocks = R"SQL(
CREATE TABLE IF NOT EXISTS vacancy_scorecard_blocks (
    vacancy_id TEXT NOT NULL,
    scorecard_block_id TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    PRIMARY KEY (vacancy_id, scorecard_block_id),
    FOREIGN KEY (vacancy_id) REFERENCES vacancies(id) ON DELETE CASCADE,
    FOREIGN KEY (scorecard_block_id) REFERENCES scorecard_blocks(id) ON DELETE CASCADE
);
)SQL";

// vacancy_id has no foreign key, so deleting a vacancy leaves its id in the meeting, and readers
// must cope with an id that matches nothing.
const char* const kAddMeetingRecruitmentFields = R"SQL(
ALTER TABLE meetings ADD COLUMN candidate_name TEXT;
ALTER TABLE meetings ADD COLUMN vacancy_id TEXT;
)SQL";

// UNIQUE on meeting_id limits a meeting to one scorecard, but there is no foreign key, so deleting
// the meeting does not remove it. Sections go with their scorecard. They hold their own block_name
// and block_prompt and have no foreign key to scorecard_blocks, so they outlive a deleted block.
const char* const kCreateScorecards = R"SQL(
CREATE TABLE IF NOT EXISTS scorecards (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL UNIQUE,
    vacancy_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT
);
CREATE TABLE IF NOT EXISTS scorecard_sections (
    id TEXT PRIMARY KEY,
    scorecard_id TEXT NOT NULL,
    scorecard_block_id TEXT NOT NULL,
    block_name TEXT NOT NULL,
    block_prompt TEXT NOT NULL,
    position INTEGER NOT NULL,
    content TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    is_edited INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (scorecard_id) REFERENCES scorecards(id) ON DELETE CASCADE
);
)SQL";

// The table that refers to custom_block_templates is dropped before it, so SQLite has no
// references left to clear when the templates go.
const char* const kDropSummaryTables = R"SQL(
DROP TABLE IF EXISTS summary_sections;
DROP TABLE IF EXISTS custom_block_templates;
DROP TABLE IF EXISTS summary_processes;
)SQL";

// Unlike vacancies, two candidates may share a name. A candidate without a CV has an empty
// cv_text, not NULL.
const char* const kCreateCandidates = R"SQL(
CREATE TABLE IF NOT EXISTS candidates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    cv_text TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
ALTER TABLE meetings ADD COLUMN candidate_id TEXT;
)SQL";

const char* const kAddScorecardGenerationContext = R"SQL(
ALTER TABLE scorecards ADD COLUMN candidate_id_at_generation TEXT;
)SQL";

// SQLite accepts a new NOT NULL column only with a default other than NULL; existing blocks
// therefore start with a usage_count of 0.
const char* const kInterviewBlockManagement = R"SQL(
CREATE TABLE IF NOT EXISTS interview_scorecard_blocks (
    meeting_id TEXT NOT NULL,
    scorecard_block_id TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 1,
    is_custom INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, scorecard_block_id),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE,
    FOREIGN KEY (scorecard_block_id) REFERENCES scorecard_blocks(id) ON DELETE CASCADE
);
ALTER TABLE scorecard_blocks ADD COLUMN usage_count INTEGER NOT NULL DEFAULT 0;
)SQL";

// Replaces the default blocks by id prefix, so blocks with other ids are kept. With foreign keys
// enforced, the DELETE also removes the vacancy and interview links of the old defaults. The
// INSERTs leave out usage_count, which falls back to 0.
std::string update_default_blocks() {
    return "\nDELETE FROM scorecard_blocks WHERE id LIKE 'sblk-default-%';\n" +
           insert_blocks(kSecondDefaultBlocks, "2026-02-18T00:00:00Z");
}

// Changes prompts only; name, position and updated_at stay as they are. A default block that has
// been deleted matches no row, which is not an error, and it is not brought back.
std::string improve_block_prompts() {
    std::string sql = "\n";
    for (const auto& b : kFinalDefaultBlocks)
        sql += "UPDATE scorecard_blocks SET prompt = " + sql_quote(b.prompt) +
               " WHERE id = " + sql_quote(b.id) + ";\n";
    return sql;
}

Migration make(std::int64_t version, std::string description, std::string sql) {
    Migration m{version, std::move(description), std::move(sql), {}};
    // Hashes m.sql, since the parameter has been moved from by now. SHA384 writes 48 bytes,
    // exactly the size of the array. Version and description are not covered, so rewording a
    // description does not trip the checksum test.
    SHA384(reinterpret_cast<const unsigned char*>(m.sql.data()), m.sql.size(), m.checksum.data());
    return m;
}

// The order here is the order of execution, as run_migrations does not sort. Later steps build on
// earlier ones: "update default scorecard blocks", for example, needs the table from "create
// scorecard blocks".
std::vector<Migration> build() {
    std::vector<Migration> list;
    list.push_back(make(20250916100000, "initial schema", kInitialSchema));
    // The copy into settings_new goes by column position: settings has eight columns at this
    // point, and the added NULL fills the ninth, openRouterApiKey.
    list.push_back(make(20250920155811, "add openrouter api key", kAddOpenrouterKey));
    list.push_back(make(20251006000000, "add audio sync fields", kAddAudioSyncFields));
    list.push_back(make(20251010153942, "add ollama endpoint", kAddOllamaEndpoint));
    list.push_back(make(20260103134440, "add google calendar", kAddGoogleCalendar));
    list.push_back(make(20260103210000, "add oauth tokens to sync state", kAddOauthTokens));
    list.push_back(make(20260106000000, "simplify settings", kSimplifySettings));
    list.push_back(make(20260131000000, "add summary sections", kAddSummarySections));
    list.push_back(make(20260210000000, "create vacancies", kCreateVacancies));
    list.push_back(
        make(20260210100000, "create scorecard blocks",
             kCreateScorecardBlocksTable + insert_blocks(kFirstDefaultBlocks, "2026-02-10T00:00:00Z")));
    list.push_back(make(20260211000000, "create vacancy scorecard blocks", kCreateVacancyScorecardBlocks));
    list.push_back(make(20260211100000, "add meeting recruitment fields", kAddMeetingRecruitmentFields));
    list.push_back(make(20260212000000, "create scorecards", kCreateScorecards));
    list.push_back(make(20260214000000, "drop summary tables", kDropSummaryTables));
    list.push_back(make(20260215000000, "create candidates", kCreateCandidates));
    list.push_back(make(20260216000000, "add scorecard generation context", kAddScorecardGenerationContext));
    list.push_back(make(20260217000000, "interview block management", kInterviewBlockManagement));
    list.push_back(make(20260218000000, "update default scorecard blocks", update_default_blocks()));
    list.push_back(make(20260219000000, "improve scorecard block prompts", improve_block_prompts()));
    return list;
}

}  // namespace

// Built on the first call, and C++ makes that safe against two threads arriving together. The
// reference stays valid until the program exits.
const std::vector<Migration>& embedded_migrations() {
    static const std::vector<Migration> list = build();
    return list;
}

}  // namespace tavelo::database
