// The timeline of recordings in `tavelo --headless` on the test peers (scripts/bench starts them), with
// clicks of one tone played into the microphone and of another on the speakers (TAVELO_BIN picks another
// build of the program, to compare):
//  - start_to_first_block: from the capture's opening to the first block that reaches the pipeline (the
//    program's log); later_lane_ms is the later lane's own first block, where the program logs one, and
//    streams_open_ms the program's own part: from the capture's opening until both lanes' streams are
//    connected. The arguments: how long the lanes play before the start (ms); whether both lanes play (2)
//    or the microphone alone (1); whether readers at 10 ms hold the peers' sinks at a sound card's latency
//    (1) or nothing does (0). A null sink that nothing holds renders up to 2 s ahead and does not render
//    again when a reader asks for less, so without the readers its monitor's first block comes up to 2 s
//    late to any reader, the program's or parec's;
//  - lane_offset: a recording of TAVELO_BENCH_LANE_SECONDS (600 unless set) seconds: the system lane's
//    clicks against the microphone's in the first and the last 10 s of audio.mp4, and the file's length
//    against the recording's clock; the argument: how long both lanes play before the start (ms).

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/recording_rounds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace tavelo::recording::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
const util::Json kStartArgs = {{"micDeviceName", "VirtualMic (input)"},
                               {"systemDeviceName", "Speakers (output)"},
                               {"meetingName", "Timeline"}};

// The milliseconds in every log line matching `pattern` (its first group, in seconds when `seconds`).
std::vector<double> logged_ms(const AppFolders& folders, const std::regex& pattern, bool seconds) {
    std::vector<double> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, pattern))
                found.push_back(std::stod(match[1]) * (seconds ? 1000.0 : 1.0));
    }
    return found;
}

struct Take {
    fs::path folder;
    double clock_seconds = 0;
};

struct Playing {
    std::chrono::milliseconds before = 2500ms;  // how long the lanes play before the start
    bool both_lanes = true;                     // or the microphone alone
    bool readers = true;                        // low-latency readers hold the sinks
};

// One recording of `length` with the lanes clicking; none when a step failed.
std::optional<Take> record(const AppFolders& folders, const fs::path& dir, std::chrono::milliseconds length,
                           int click_seconds, const Playing& playing) {
    const fs::path mic_wav = dir / "mic.wav", system_wav = dir / "system.wav";
    if (!fs::exists(mic_wav) && (!write_clicks(mic_wav, kMicHz, click_seconds) ||
                                 !write_clicks(system_wav, kSystemHz, click_seconds)))
        return std::nullopt;
    install_model(folders, kTinyWhisper);
    HeadlessSession session(folders);
    if (!use_engine(session, kTinyWhisper)) return std::nullopt;
    Take take;
    {
        std::optional<LowLatencyReaders> readers;
        if (playing.readers) {
            readers.emplace(dir, std::vector<std::string>{"speakers.monitor", "micsink.monitor"});
            if (!readers->ready()) return std::nullopt;
        }
        ChirpPlayer mic(mic_wav, "micsink");
        std::optional<ChirpPlayer> system;
        if (playing.both_lanes) system.emplace(system_wav, "speakers");
        std::this_thread::sleep_for(playing.before);  // the lanes are playing before the start
        if (!session.call("start_recording_with_devices_and_meeting", kStartArgs)["ok"].is_null())
            return std::nullopt;
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(length);
        take.clock_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!session.call("stop_recording", {{"args", {{"save_path", ""}}}}, 600s)["ok"].is_null())
            return std::nullopt;
    }
    if (session.finish() != 0) return std::nullopt;
    auto folder = first_meeting_folder(folders);
    if (!folder) return std::nullopt;
    take.folder = *folder;
    return take;
}

void start_to_first_block(benchmark::State& state) {
    if (!audio::testing::load_peers_env() && !std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no test peers");
        return;
    }
    const std::regex first_block(R"(First block (?:captured )?([0-9.]+) s after the capture opened)");
    const std::regex lane_block(R"(First block of '.*' ([0-9.]+) ms after its capture was made)");
    // The log's clock (seconds in the minute) at the capture's opening and at each stream's connection.
    const std::regex opening(R"(:([0-9.]+)Z .*Opening the recording's capture)");
    const std::regex connected(R"(:([0-9.]+)Z .*Opened capture of )");
    const Playing playing{std::chrono::milliseconds(state.range(0)), state.range(1) == 2,
                          state.range(2) == 1};
    tavelo::testing::TempDir dir{"tavelo-bench-timeline-"};
    double first_total = 0, later_total = 0, open_total = 0;
    int later_count = 0, open_count = 0;
    for (auto _ : state) {
        AppFolders folders;
        if (!record(folders, dir.path(), 1000ms, 30, playing)) {
            state.SkipWithError("the recording failed");
            return;
        }
        const auto first = logged_ms(folders, first_block, true);
        first_total += first.empty() ? 0 : first.front();
        const auto lanes = logged_ms(folders, lane_block, false);
        if (!lanes.empty()) {
            later_total += *std::max_element(lanes.begin(), lanes.end());
            ++later_count;
        }
        const auto opened = logged_ms(folders, opening, true), streams = logged_ms(folders, connected, true);
        if (opened.size() == 1 && streams.size() >= 2) {
            const double span = *std::max_element(streams.begin(), streams.end()) - opened.front();
            open_total += span < 0 ? span + 60'000 : span;  // across a minute's turn
            ++open_count;
        }
        state.SetIterationTime(first.empty() ? 0 : first.front() / 1000.0);
    }
    state.counters["first_block_ms"] = first_total / double(state.iterations());
    if (later_count) state.counters["later_lane_ms"] = later_total / later_count;
    if (open_count) state.counters["streams_open_ms"] = open_total / open_count;
}
BENCHMARK(start_to_first_block)
    ->ArgNames({"playing_ms", "lanes", "readers"})
    ->Args({500, 2, 1})
    ->Args({2500, 2, 1})
    ->Args({500, 1, 1})
    ->Args({500, 2, 0})
    ->Args({2500, 2, 0})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void lane_offset_over_a_recording(benchmark::State& state) {
    if (!audio::testing::load_peers_env() && !std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no test peers");
        return;
    }
    const char* configured = std::getenv("TAVELO_BENCH_LANE_SECONDS");
    const int seconds = configured ? std::max(30, std::atoi(configured)) : 600;
    tavelo::testing::TempDir dir{"tavelo-bench-lanes-"};
    for (auto _ : state) {
        AppFolders folders;
        const auto take = record(folders, dir.path(), std::chrono::seconds(seconds), seconds + 30,
                                 Playing{std::chrono::milliseconds(state.range(0))});
        if (!take) {
            state.SkipWithError("the recording failed");
            return;
        }
        const auto samples = pipeline_test::decode_mono(take->folder / "audio.mp4");
        const double length = double(samples.size()) / 48000.0;
        const Lane mic = read_lane(samples, kMicHz), system = read_lane(samples, kSystemHz);
        const auto first = lane_offset(mic, system, 0, 10),
                   last = lane_offset(mic, system, length - 10, length);
        if (!first || !last) {
            state.SkipWithError("no clicks of both lanes in the file");
            return;
        }
        state.counters["offset_first_10s_ms"] = *first * 1000;
        state.counters["offset_last_10s_ms"] = *last * 1000;
        state.counters["offset_change_ms"] = (*last - *first) * 1000;
        state.counters["mic_farthest_from_place_ms"] = worst(mic.errors) * 1000;
        state.counters["system_farthest_from_place_ms"] = worst(system.errors) * 1000;
        state.counters["file_minus_clock_ms"] = (length - take->clock_seconds) * 1000;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(lane_offset_over_a_recording)->Arg(2500)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavelo::recording::testing

BENCHMARK_MAIN();
