// A working day in one `tavelo --headless` on the test peers: recordings one after another, each loading its
// model at the start and unloading it at the stop. What a recording costs must come back after it, so the
// resident size after the last stays near the first's, whatever the model's size; and as each engine runs
// its inference on threads of its own, the threads after the last are those after the first.

#include "audio_test_support.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/needed_programs.h"
#include "tests/support/process_probe.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::install_model;
using testing::megabytes;
using testing::RoundEngine;
using testing::RoundsPlan;

// Room for what a long-lived process keeps growing into (the log, the allocator's own bookkeeping), far
// below one more copy of even the smallest model.
constexpr double kAllowedGrowthMb = 40;
// Over thirty recordings of one engine: what the allocator settles into, where each recording that spread
// its work into fresh threads and arenas left ~0.8 MB behind.
constexpr double kAllowedGrowthOverThirtyMb = 10;

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
// A ~300 MB model, installed under a name whose size gate it passes.
const RoundEngine kLargeWhisper{"localWhisper", "base", TAVELO_LARGE_SPEAKING_MODEL};
const RoundEngine kTinyParakeet{"parakeet", "parakeet-tdt-0.6b-v3-int8", TAVELO_TINY_PARAKEET};

std::string shell_quote(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A Parakeet set whose encoder carries ~300 MB that every run reads a slice of, made in `dir`.
RoundEngine large_parakeet(const fs::path& dir) {
    const fs::path folder = dir / "parakeet-300mb";
    const std::string command = "/usr/bin/python3 " + shell_quote(TAVELO_PARAKEET_GENERATOR) + " " +
                                shell_quote(folder) + " --weights-mb 300";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return RoundEngine{"parakeet", "parakeet-tdt-0.6b-v3-int8", folder};
}

std::string figures_text(const std::vector<std::size_t>& values, double scale) {
    std::string text;
    for (auto value : values) text += fmt::format(" {:.0f}", double(value) / scale);
    return text;
}

class MemoryAcrossRecordings : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
        speech = folders.root.path() / "speech.wav";
        ASSERT_EQ(
            audio::testing::run_command("espeak-ng -s 160 -w '" + speech.string() + "' 'Good morning.'"), 0);
    }

    // Resident size after the first and the last round stay within the allowance.
    void expect_memory_given_back(const std::vector<std::size_t>& resident, const std::string& what,
                                  double allowed_growth_mb = kAllowedGrowthMb) {
        ASSERT_FALSE(resident.empty());
        const std::string figures = figures_text(resident, 1024.0 * 1024.0);
        RecordProperty("resident_mb", figures);
        std::printf("%s: resident MB after each round:%s\n", what.c_str(), figures.c_str());
        EXPECT_LE(megabytes(resident.back()), megabytes(resident.front()) + allowed_growth_mb)
            << what << ", resident MB after each round:" << figures;
    }

    AppFolders folders;
    fs::path speech;
};

TEST_F(MemoryAcrossRecordings, TenRecordingsGiveBackWhatEachCost) {
    struct Case {
        const char* what;
        std::vector<RoundEngine> engines;
        bool spoken;
    };
    const Case cases[] = {
        {"Whisper, a ~300 MB model", {kLargeWhisper}, true},
        {"Parakeet and Whisper in turn", {kTinyParakeet, kTinyWhisper}, true},
        {"stopped 1 s after the start", {kTinyWhisper}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders run_folders;
        for (const auto& engine : c.engines) install_model(run_folders, engine);
        HeadlessSession session(run_folders);
        RoundsPlan plan;
        plan.engines = c.engines;
        if (c.spoken) plan.speech = speech;
        auto figures = testing::run_recording_rounds(session, plan);
        ASSERT_TRUE(figures) << figures.error();
        expect_memory_given_back(figures->resident, c.what);
    }
}

// Thirty recordings of one engine: after the first has set up what the engine keeps (its inference
// thread, its scratch memory), the others add no thread and keep the size.
class ThirtyRecordings : public MemoryAcrossRecordings, public ::testing::WithParamInterface<std::string> {
protected:
    RoundEngine engine() {
        if (GetParam() == "Whisper") return kTinyWhisper;
        return large_parakeet(folders.root.path());
    }
};

TEST_P(ThirtyRecordings, AddNoThreadAndKeepTheSize) {
    const RoundEngine round_engine = engine();
    install_model(folders, round_engine);
    HeadlessSession session(folders);
    RoundsPlan plan;
    plan.engines = {round_engine};
    plan.rounds = 30;
    plan.speech = speech;
    auto figures = testing::run_recording_rounds(session, plan);
    ASSERT_TRUE(figures) << figures.error();
    const std::string threads = figures_text(figures->threads, 1.0);
    RecordProperty("threads", threads);
    std::printf("%s: threads after each round:%s\n", GetParam().c_str(), threads.c_str());
    // A lasting thread that the first recording's follow-up starts may come just after that stop's reply on
    // a busy machine (seen as one more thread from the second round on, then flat), so the count is held
    // from the second round: a thread left by each recording still shows as growth over the 28 after it.
    ASSERT_GE(figures->threads.size(), 2u);
    EXPECT_LE(figures->threads.back(), figures->threads[1]) << "threads after each round:" << threads;
    expect_memory_given_back(figures->resident, GetParam(), kAllowedGrowthOverThirtyMb);
}

// Whisper with the tiny model; Parakeet with an encoder of ~300 MB.
INSTANTIATE_TEST_SUITE_P(MemoryAcrossRecordings, ThirtyRecordings,
                         ::testing::Values(std::string("Whisper"), std::string("Parakeet")),
                         [](const auto& info) { return info.param; });

// The models page switching between two models fifty times: each load unloads the other.
TEST_F(MemoryAcrossRecordings, FiftyModelSwitchesGiveBackWhatEachCost) {
    install_model(folders, kTinyWhisper);
    install_model(folders, kLargeWhisper);
    HeadlessSession session(folders);
    // As the models page does before it offers a load.
    ASSERT_TRUE(session.call("whisper_init").contains("ok"));
    ASSERT_TRUE(session.call("whisper_get_available_models").contains("ok"));
    std::vector<std::size_t> resident;
    for (int load = 0; load < 50; ++load) {
        const std::string name = load % 2 ? kLargeWhisper.model : kTinyWhisper.model;
        auto loaded = session.call("whisper_load_model", {{"modelName", name}});
        ASSERT_TRUE(loaded.contains("ok")) << name << ": " << loaded.dump();
        // Compared with the same model loaded each time.
        if (name == kTinyWhisper.model) resident.push_back(tavelo::testing::rss_bytes(session.pid()));
    }
    expect_memory_given_back(resident, "fifty model switches, the tiny model loaded");
}

}  // namespace
}  // namespace tavelo::recording
