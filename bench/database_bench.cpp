// Transcript search over many stored segments, and one large transcript save.
#include "database/database_manager.h"
#include "database/query.h"
#include "database/repositories/transcripts_repository.h"
#include "platform/credential_store_fake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace tavelo::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWords[] = {"встреча", "проект",  "команда",     "задача",    "решение",
                                  "данные",  "сервер",  "клиент",      "interview", "experience",
                                  "manager", "release", "opportunity", "Москва",    "опыт",
                                  "работа",  "год",     "система",     "тест",      "код"};
constexpr const char* kRareWord = "Кубернетес";  // in one segment of every 50,000
constexpr const char* kCommonWord = "команда";   // in most segments

struct BenchDatabase {
    fs::path dir;
    std::unique_ptr<DatabaseManager> db;

    explicit BenchDatabase(std::size_t segments) {
        char pattern[] = "/tmp/tavelo-bench-XXXXXX";
        dir = mkdtemp(pattern);
        auto opened = DatabaseManager::open((dir / "tavelo.sqlite").string(),
                                            std::make_shared<platform::FakeCredentialStore>());
        if (!opened) throw std::runtime_error(opened.error());
        db = std::make_unique<DatabaseManager>(std::move(opened).value());
        fill(segments);
    }
    ~BenchDatabase() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Segments of 8-16 words (about 100 bytes) spread over meetings of 500 segments.
    void fill(std::size_t segments) {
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
        // Start every measurement from a settled file: the whole table copied out of the write-ahead log.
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

void BM_SearchRareWord(benchmark::State& state) {
    auto& bench = database(static_cast<std::size_t>(state.range(0)));
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = TranscriptsRepository::search_transcripts(*bench.db, "кубернетес");
        hits = result->size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchRareWord)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchCommonWord(benchmark::State& state) {
    auto& bench = database(static_cast<std::size_t>(state.range(0)));
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = TranscriptsRepository::search_transcripts(*bench.db, kCommonWord);
        hits = result->size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchCommonWord)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One `api_save_transcript` of 10,000 segments into a new meeting.
void BM_SaveTenThousandSegments(benchmark::State& state) {
    auto& bench = database(0);
    SaveTranscriptRequest request{"Большая встреча", {}, {}, {}, {}, {}, {}};
    for (int i = 0; i < 10'000; ++i)
        request.segments.push_back(
            TranscriptSegment{"s", "Сегмент номер " + std::to_string(i) + " с текстом встречи", "10:00:00",
                              i * 2.0, i * 2.0 + 1.5, 1.5});
    for (auto _ : state) {
        auto id = TranscriptsRepository::save_transcript(*bench.db, request);
        if (!id) state.SkipWithError(id.error().c_str());
    }
}
BENCHMARK(BM_SaveTenThousandSegments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tavelo::db

BENCHMARK_MAIN();
