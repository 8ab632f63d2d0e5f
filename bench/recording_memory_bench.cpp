// Resident size of one `tavelo --headless` across ten recordings on the test peers (scripts/bench starts
// them), each hearing a sentence played into the microphone and the speakers, for each engine with a
// generated model of the tiny shape and one of about 300 MB. Counters in MB: resident after the first and
// the tenth recording, and what each recording after the first added on average.
#include "audio_test_support.h"
#include "tests/recording/recording_rounds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo::recording::testing {
namespace {
namespace fs = std::filesystem;

constexpr int kRounds = 10;

std::string shell_quote(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The generated model for `engine` ("whisper" or "parakeet") at about `mb` (0: the tiny shape).
util::Result<RoundEngine> generated_model(const fs::path& dir, const std::string& engine, int mb) {
    if (engine == "whisper") {
        const fs::path file = dir / "model.bin";
        const std::string shape = mb ? "--state 768 --layers 6" : "--state 384 --layers 4";
        const std::string command = "/usr/bin/python3 " + shell_quote(TAVELO_WHISPER_MODEL_GENERATOR) + " " +
                                    shell_quote(file) + " " + shape + " --text-ctx 64 --say word";
        if (std::system(command.c_str()) != 0) return util::make_error("the Whisper generator failed");
        return RoundEngine{"localWhisper", mb ? "base" : "tiny", file};
    }
    const fs::path folder = dir / "parakeet";
    const std::string command = "/usr/bin/python3 " + shell_quote(TAVELO_PARAKEET_GENERATOR) + " " +
                                shell_quote(folder) + " --weights-mb " + std::to_string(mb);
    if (std::system(command.c_str()) != 0) return util::make_error("the Parakeet generator failed");
    return RoundEngine{"parakeet", "parakeet-tdt-0.6b-v3-int8", folder};
}

void run(benchmark::State& state, const std::string& engine, int mb) {
    if (!audio::testing::load_peers_env()) {
        state.SkipWithError("needs the test peers (scripts/ci-peers start DIR; TAVELO_PEERS_ENV)");
        return;
    }
    tavelo::testing::AppFolders folders;
    const fs::path speech = folders.root.path() / "speech.wav";
    if (std::system(
            ("espeak-ng -s 160 -w " + shell_quote(speech) + " 'Good morning, please send the report.'")
                .c_str()) != 0) {
        state.SkipWithError("espeak-ng is needed");
        return;
    }
    auto model = generated_model(folders.root.path(), engine, mb);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    install_model(folders, *model);
    std::vector<std::size_t> resident;
    for (auto _ : state) {
        tavelo::testing::HeadlessSession session(folders);
        RoundsPlan plan;
        plan.engines = {*model};
        plan.rounds = kRounds;
        plan.speech = speech;
        auto rounds = run_recording_rounds(session, plan);
        if (!rounds) {
            state.SkipWithError(rounds.error().c_str());
            return;
        }
        resident = std::move(rounds->resident);
    }
    state.counters["resident_after_1_mb"] = megabytes(resident.front());
    state.counters["resident_after_10_mb"] = megabytes(resident.back());
    state.counters["added_per_recording_mb"] =
        (megabytes(resident.back()) - megabytes(resident.front())) / double(kRounds - 1);
}

void BM_WhisperTiny(benchmark::State& state) { run(state, "whisper", 0); }
void BM_Whisper300Mb(benchmark::State& state) { run(state, "whisper", 300); }
void BM_ParakeetTiny(benchmark::State& state) { run(state, "parakeet", 0); }
void BM_Parakeet300Mb(benchmark::State& state) { run(state, "parakeet", 300); }
BENCHMARK(BM_WhisperTiny)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Whisper300Mb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ParakeetTiny)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Parakeet300Mb)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavelo::recording::testing

BENCHMARK_MAIN();
