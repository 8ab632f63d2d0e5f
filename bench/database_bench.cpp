// Transcript search and transcript saves, each beside bare SQLite doing the same work on the same file,
// the two sides alternating inside every iteration (the order rotating), so machine load touches both.
//   BM_Search/<word>/<segments>   ours: search_transcripts; floor: stepping every row of the same SELECT
//   BM_Save/<segments>/<db>       ours: save_transcript of a new meeting; floor: the same statements (and
//                                 the same duplicate check) through the sqlite3 API on one connection with
//                                 the pool's settings. <db> 0: a new, empty database for every save;
//                                 1: a database holding 1M segments (each save's rows are removed again,
//                                 untimed, so every save starts from 1M).
// Counters: each side's median in ms and ours / floor.
#include "database/database_manager.h"
#include "database/query.h"
#include "database/repositories/transcripts_repository.h"
#include "platform/credential_store_fake.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <unordered_set>

namespace tavelo::database {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kWords[] = {"встреча", "проект",  "команда",     "задача",    "решение",
                                  "данные",  "сервер",  "клиент",      "interview", "experience",
                                  "manager", "release", "opportunity", "Москва",    "опыт",
                                  "работа",  "год",     "система",     "тест",      "код"};
constexpr const char* kRareWord = "Кубернетес";  // in one segment of every 50,000
constexpr const char* kCommonWord = "команда";   // in about 45% of segments
constexpr std::size_t kLargeDatabase = 1'000'000;

std::unique_ptr<DatabaseManager> open_database(const fs::path& file) {
    auto opened = DatabaseManager::open(file.string(), std::make_shared<platform::FakeCredentialStore>());
    if (!opened) throw std::runtime_error(opened.error());
    return std::make_unique<DatabaseManager>(std::move(opened).value());
}

struct TempFolder {
    fs::path dir;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavelo-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A database file with `segments` generated segments (8-16 words, about 100 bytes) in meetings of 500.
struct BenchDatabase {
    TempFolder folder;
    fs::path file = folder.dir / "tavelo.sqlite";
    std::unique_ptr<DatabaseManager> db = open_database(file);

    explicit BenchDatabase(std::size_t segments) {
        std::mt19937 rng(42);
        auto tx = Transaction::begin(db->pool());
        auto& c = tx->connection();
        auto now = DateTimeUtc::now();
        for (std::size_t i = 0; i < segments; ++i) {
            std::string meeting_id = "meeting-" + std::to_string(i / 500);
            if (i % 500 == 0)
                (void)execute_on(
                    c, "INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                    meeting_id, "Встреча " + std::to_string(i / 500), now, now);
            std::string text;
            std::size_t words = 8 + rng() % 9;
            for (std::size_t w = 0; w < words; ++w) {
                if (!text.empty()) text += ' ';
                text += kWords[rng() % std::size(kWords)];
            }
            if (i % 50'000 == 7) text += std::string(" ") + kRareWord;
            (void)execute_on(
                c,
                "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) "
                "VALUES (?, ?, ?, ?, ?)",
                "transcript-" + std::to_string(i), meeting_id, text, "10:00:00", static_cast<double>(i));
        }
        (void)tx->commit();
        checkpoint();
    }

    // Every measurement starts from a settled file: the whole table copied out of the write-ahead log.
    void checkpoint() {
        auto connection = db->pool().acquire();
        (void)(*connection)->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
};

BenchDatabase& database(std::size_t segments) {
    static std::map<std::size_t, std::unique_ptr<BenchDatabase>> cache;
    auto& slot = cache[segments];
    if (!slot) slot = std::make_unique<BenchDatabase>(segments);
    return *slot;
}

// A bare connection with the settings the pool gives its own.
struct BareConnection {
    sqlite3* handle = nullptr;
    explicit BareConnection(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2 failed");
        sqlite3_busy_timeout(handle, 5000);
        exec("PRAGMA foreign_keys = ON; PRAGMA mmap_size = 268435456; PRAGMA cache_size = -65536;");
        exec("SELECT 1 FROM sqlite_master LIMIT 1;");  // the schema read untimed, as the pool does
    }
    ~BareConnection() { sqlite3_close_v2(handle); }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;

    void exec(const char* sql) const {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
    }
    sqlite3_stmt* prepare(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
        return stmt;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs the sides in turn (rotating which goes first) and reports their medians and the ratio of the first
// to the second. `before` runs untimed ahead of every side.
void alternate(benchmark::State& state, const std::array<std::function<void()>, 2>& sides,
               const std::function<void()>& before, const char* ours_name, const char* floor_name) {
    std::array<std::vector<double>, 2> ms;
    std::size_t round = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (round + k) % sides.size();
            before();
            const auto start = Clock::now();
            sides[side]();
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ms[side].push_back(took);
            total += took;
        }
        state.SetIterationTime(total / 1000.0);
        ++round;
    }
    const double ours = median(ms[0]), floor = median(ms[1]);
    state.counters[ours_name] = ours;
    state.counters[floor_name] = floor;
    state.counters["ours_over_floor"] = floor > 0 ? ours / floor : 0;
}

void BM_Search(benchmark::State& state) {
    auto& bench = database(static_cast<std::size_t>(state.range(1)));
    const std::string query = state.range(0) == 0 ? "кубернетес" : kCommonWord;
    state.SetLabel(state.range(0) == 0 ? "rare word" : "common word");
    BareConnection bare(bench.file);
    sqlite3_stmt* scan = bare.prepare("SELECT meeting_id, transcript, timestamp FROM transcripts");
    std::size_t hits = 0;
    alternate(
        state,
        {[&] {
             auto result = TranscriptsRepository::search_transcripts(*bench.db, query);
             if (!result) state.SkipWithError(result.error().c_str());
             hits = result ? result->size() : 0;
         },
         [&] {
             std::size_t bytes = 0;
             bare.exec("BEGIN");
             while (sqlite3_step(scan) == SQLITE_ROW) {
                 for (int i = 0; i < 3; ++i) {
                     benchmark::DoNotOptimize(sqlite3_column_text(scan, i));
                     bytes += static_cast<std::size_t>(sqlite3_column_bytes(scan, i));
                 }
             }
             sqlite3_reset(scan);
             bare.exec("COMMIT");
             benchmark::DoNotOptimize(bytes);
         }},
        [] {}, "ours_ms", "row_scan_ms");
    sqlite3_finalize(scan);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {static_cast<std::int64_t>(kLargeDatabase)}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

SaveTranscriptRequest save_request(std::size_t segments) {
    SaveTranscriptRequest request{"Большая встреча", {}, {}, {}, {}, {}, {}};
    for (std::size_t i = 0; i < segments; ++i)
        request.segments.push_back(
            TranscriptSegment{"s", "Сегмент номер " + std::to_string(i) + " с текстом встречи", "10:00:00",
                              static_cast<double>(i) * 2.0, static_cast<double>(i) * 2.0 + 1.5, 1.5});
    return request;
}

std::string random_uuid(std::mt19937_64& rng) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += kHex[rng() & 15];
    }
    return out;
}

// The save's statements through the bare API: the meeting row, then every segment not already seen
// (text and start time), in one immediate transaction.
void bare_save(const BareConnection& bare, const SaveTranscriptRequest& r, std::mt19937_64& rng) {
    bare.exec("BEGIN IMMEDIATE");
    const std::string meeting_id = "meeting-" + random_uuid(rng);
    const std::string now = "2026-01-01T00:00:00.000000Z";
    sqlite3_stmt* meeting = bare.prepare(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, candidate_name, vacancy_id, "
        "candidate_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_text(meeting, 1, meeting_id.data(), static_cast<int>(meeting_id.size()), SQLITE_STATIC);
    sqlite3_bind_text(meeting, 2, r.meeting_title.data(), static_cast<int>(r.meeting_title.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(meeting, 3, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    sqlite3_bind_text(meeting, 4, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    for (int i = 5; i <= 8; ++i) sqlite3_bind_null(meeting, i);
    if (sqlite3_step(meeting) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(bare.handle));
    sqlite3_finalize(meeting);

    sqlite3_stmt* insert = bare.prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
        "duration) VALUES (?, ?, ?, ?, ?, ?, ?)");
    struct Key {
        std::string_view text;
        std::uint64_t start;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return std::hash<std::string_view>()(k.text) ^ k.start; }
    };
    std::unordered_set<Key, KeyHash> seen;
    seen.reserve(r.segments.size());
    std::string id;
    for (const auto& s : r.segments) {
        if (!seen.insert({s.text, std::bit_cast<std::uint64_t>(*s.audio_start_time)}).second) continue;
        id.assign("transcript-").append(random_uuid(rng));
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, meeting_id.data(), static_cast<int>(meeting_id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, s.text.data(), static_cast<int>(s.text.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, s.timestamp.data(), static_cast<int>(s.timestamp.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 5, *s.audio_start_time);
        sqlite3_bind_double(insert, 6, *s.audio_end_time);
        sqlite3_bind_double(insert, 7, *s.duration);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(bare.handle));
    }
    sqlite3_finalize(insert);
    bare.exec("COMMIT");
}

void BM_Save(benchmark::State& state) {
    const auto request = save_request(static_cast<std::size_t>(state.range(0)));
    const bool large = state.range(1) == 1;
    state.SetLabel(large ? "into 1M segments" : "into an empty database");
    std::mt19937_64 rng(9);

    // Empty: a new database (file and schema) before every side; 1M: the shared one, emptied of every
    // meeting but the generated ones before every side.
    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<DatabaseManager> empty_db;
    std::unique_ptr<BareConnection> bare;  // opened untimed, on the file the next side saves into
    BenchDatabase* big = large ? &database(kLargeDatabase) : nullptr;
    auto before = [&] {
        if (large) {
            bare.reset();
            BareConnection cleaner(big->file);
            // Saved meetings have uuid ids; the generated ones are short.
            cleaner.exec(
                "DELETE FROM transcripts WHERE length(meeting_id) > 20;"
                "DELETE FROM meetings WHERE length(id) > 20;");
            big->checkpoint();
            bare = std::make_unique<BareConnection>(big->file);
            return;
        }
        bare.reset();
        empty_db.reset();
        folder = std::make_unique<TempFolder>();
        const fs::path file = folder->dir / "tavelo.sqlite";
        empty_db = open_database(file);
        bare = std::make_unique<BareConnection>(file);
    };
    auto target = [&]() -> DatabaseManager& { return large ? *big->db : *empty_db; };

    alternate(state,
              {[&] {
                   auto id = TranscriptsRepository::save_transcript(target(), request);
                   if (!id) state.SkipWithError(id.error().c_str());
               },
               [&] { bare_save(*bare, request, rng); }},
              before, "ours_ms", "bare_sqlite_ms");
    if (large) before();
    bare.reset();
    empty_db.reset();
}
BENCHMARK(BM_Save)
    ->ArgsProduct({{1'000, 10'000, 50'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
}  // namespace tavelo::database

BENCHMARK_MAIN();
