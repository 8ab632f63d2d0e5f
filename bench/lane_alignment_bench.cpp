// The two lanes of a recording in `tavelo --headless` against each other when one sound feeds both at the
// same moment, on the test peers' server (scripts/bench starts them; TAVELO_SOUND_SERVER=pipewire for
// PipeWire's). A stereo file of clicks, the microphone's tone on the left and the system's on the right,
// plays into one sink whose two channels feed two devices: on PulseAudio a `module-combine-sink` whose
// slaves are a mono sink of the left channel, read by the microphone through a remap of its monitor, and a
// mono sink of the right, the system output; on PipeWire a null sink whose monitor's two channels are
// linked to the peers' microphone feed and speakers. ffmpeg reads the same two devices meanwhile, each
// stream's start placed by its latency at the server, twice over: the reference.
//
// The argument `readers`: whether readers at 10 ms hold the two devices at a sound card's latency from
// before the file plays (1), or only ffmpeg's, which come 2 s after it began (0).
//
// Per recording it prints the lanes' offset error (the system lane's clicks after the microphone's, less
// the reference's) at every click from the first to the last, worst and in the first 5 s, and each lane's
// farthest click from the place its own train gives it: silence inserted into a lane or audio dropped
// from it moves the clicks after it off their places. TAVELO_BIN picks another build of the program;
// TAVELO_BENCH_RUNS the recordings per argument set (5 unless set).
//
// It fails (exits 1) where a recording cannot be read against the feed: a run that could not record, or whose
// lanes do not both hold every click the feed played into the file; scripts/test runs it so as a check.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"
#include "tests/recording/feed_reference.h"
#include "tests/recording/recording_rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tavelo::recording::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::run_command;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
constexpr int kClickSeconds = 120;
constexpr double kFileRate = 48000;
// How near the file's ends a click of the feed may be and still not be needed in both lanes: the lanes sit
// apart by their offset, and a click's onset is read within kClickMatch of its place.
constexpr double kEdgeSeconds = 0.1;

bool on_pipewire() {
    std::string out;
    run_command("pactl info", &out);
    return out.find("PipeWire") != std::string::npos;
}

// The sink the file plays into, and the devices the program and the reference read.
struct Feed {
    std::string sink, mic_source, system_monitor;
    util::Json start_args;
};

// The modules loaded for the feed, unloaded by the destructor, last first.
class Modules {
public:
    ~Modules() {
        for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it)
            run_command("pactl unload-module " + *it + " >/dev/null 2>&1");
    }
    bool load(const std::string& module) {
        std::string index;
        if (run_command("pactl load-module " + module, &index) != 0) return false;
        loaded_.push_back(index.substr(0, index.find_first_not_of("0123456789")));
        return true;
    }

private:
    std::vector<std::string> loaded_;
};

std::optional<Feed> make_feed(Modules& modules) {
    const auto load = [&](const std::string& module) { return modules.load(module); };
    if (on_pipewire()) {
        // The monitor ports of a null sink are linked by nobody else: each channel to one device's input.
        if (!load("module-null-sink sink_name=tc_both channels=2 rate=48000 "
                  "sink_properties=device.description=TcBoth"))
            return std::nullopt;
        std::this_thread::sleep_for(500ms);
        if (run_command("pw-link tc_both:monitor_FL micsink:playback_FL && pw-link tc_both:monitor_FL "
                        "micsink:playback_FR && pw-link tc_both:monitor_FR speakers:playback_FL && pw-link "
                        "tc_both:monitor_FR speakers:playback_FR") != 0)
            return std::nullopt;
        return Feed{"tc_both",
                    "mic",
                    "speakers.monitor",
                    {{"micDeviceName", "VirtualMic (input)"},
                     {"systemDeviceName", "Speakers (output)"},
                     {"meetingName", "Lanes"}}};
    }
    for (const char* module :
         {"module-null-sink sink_name=tc_micsink channels=1 channel_map=front-left rate=48000 "
          "sink_properties=device.description=TcMicFeed",
          "module-null-sink sink_name=tc_speakers channels=1 channel_map=front-right rate=48000 "
          "sink_properties=device.description=TcSpeakers",
          "module-remap-source master=tc_micsink.monitor source_name=tc_mic "
          "source_properties=device.description=TcMic",
          "module-combine-sink sink_name=tc_both slaves=tc_micsink,tc_speakers channels=2 "
          "channel_map=front-left,front-right sink_properties=device.description=TcBoth"})
        if (!load(module)) return std::nullopt;
    // The system lane records the default output wherever the start named (the process tap's rule): the
    // feed's speakers are it for the run, and the peers' own again once the modules are gone.
    if (run_command("pactl set-default-sink tc_speakers") != 0) return std::nullopt;
    return Feed{"tc_both",
                "tc_mic",
                "tc_speakers.monitor",
                {{"micDeviceName", "TcMic (input)"},
                 {"systemDeviceName", "TcSpeakers (output)"},
                 {"meetingName", "Lanes"}}};
}

bool write_stereo_clicks(const fs::path& wav, const fs::path& dir) {
    const fs::path left = dir / "left.wav", right = dir / "right.wav";
    return write_clicks(left, kMicHz, kClickSeconds) && write_clicks(right, kSystemHz, kClickSeconds) &&
           run_command("ffmpeg -v error -i '" + left.string() + "' -i '" + right.string() +
                       "' -filter_complex '[0][1]join=inputs=2:channel_layout=stereo' -y '" + wav.string() +
                       "'") == 0;
}

// The clicks of the feed's train that lie in the file, away from its ends: every one of them in both lanes
// is what a recording that kept its audio holds. Also how many of them both lanes hold.
struct FedClicks {
    std::size_t fed = 0, paired = 0;
};
FedClicks fed_clicks(const Lane& mic, const Lane& system, double file_seconds) {
    FedClicks counts;
    const auto times = click_times(kClickSeconds);
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double at = mic.train_at + times[k];
        if (at < kEdgeSeconds || at > file_seconds - kEdgeSeconds) continue;
        ++counts.fed;
        const auto held = [&](const Lane& lane) {
            return std::find(lane.clicks.begin(), lane.clicks.end(), int(k)) != lane.clicks.end();
        };
        counts.paired += held(mic) && held(system);
    }
    return counts;
}

void lane_alignment_against_the_feed(benchmark::State& state) {
    if (!audio::testing::load_peers_env() && !std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no test peers");
        return;
    }
    const int seconds = int(state.range(0));
    const bool with_readers = state.range(1) == 1;
    tavelo::testing::TempDir dir{"tavelo-bench-alignment-"};
    const fs::path wav = dir.path() / "clicks.wav";
    Modules modules;
    const auto feed = make_feed(modules);
    if (!feed || !write_stereo_clicks(wav, dir.path())) {
        state.SkipWithError("the feed could not be made");
        return;
    }
    std::printf("server: %s, %s; load: ", on_pipewire() ? "PipeWire" : "PulseAudio",
                with_readers ? "readers at 10 ms hold the devices" : "no reader holds the devices");
    std::fflush(stdout);
    run_command("uptime >&2");
    int run = 0;
    double worst_total = 0;
    for (auto _ : state) {
        ++run;
        AppFolders folders;
        install_model(folders, kTinyWhisper);
        HeadlessSession session(folders);
        if (!use_engine(session, kTinyWhisper)) {
            state.SkipWithError("no engine");
            return;
        }
        std::optional<FeedOffset> reference[2];
        {
            std::optional<LowLatencyReaders> readers;
            if (with_readers)
                readers.emplace(dir.path(), std::vector{feed->mic_source, feed->system_monitor});
            ChirpPlayer player(wav, feed->sink, PlayerBuffer::kDeep);
            // A sink that was idle renders ahead for a while after playback starts: a sound card does not.
            std::this_thread::sleep_for(2s);
            const FeedReference mic_a(dir.path() / "mic-a", feed->mic_source, seconds + 2),
                system_a(dir.path() / "system-a", feed->system_monitor, seconds + 2),
                mic_b(dir.path() / "mic-b", feed->mic_source, seconds + 2),
                system_b(dir.path() / "system-b", feed->system_monitor, seconds + 2);
            if (!session.call("start_recording_with_devices_and_meeting", feed->start_args)["ok"].is_null()) {
                state.SkipWithError("the start failed");
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            if (!session.call("stop_recording", {{"args", {{"save_path", ""}}}}, 600s)["ok"].is_null()) {
                state.SkipWithError("the stop failed");
                return;
            }
            reference[0] = reference_offset(mic_a, system_a);
            reference[1] = reference_offset(mic_b, system_b);
        }
        if (session.finish() != 0 || !reference[0] || !reference[1]) {
            state.SkipWithError("the recording or the reference failed");
            return;
        }
        const auto folder = first_meeting_folder(folders);
        if (!folder) {
            state.SkipWithError("nothing saved");
            return;
        }
        const auto samples = pipeline_test::decode_mono(*folder / "audio.mp4");
        const Lane mic = read_lane(samples, kMicHz), system = read_lane(samples, kSystemHz);
        const double truth = (reference[0]->offset + reference[1]->offset) / 2;
        double worst_error = 0, worst_early = 0, last_at = 0;
        std::vector<double> errors;
        for (const auto& [at, offset] : click_pairs(mic, system)) {
            const double error = offset - truth;
            errors.push_back(error);
            if (std::fabs(error) > std::fabs(worst_error)) worst_error = error;
            if (at < 5 && std::fabs(error) > std::fabs(worst_early)) worst_early = error;
            last_at = at;
        }
        const double middle = errors.empty() ? NAN : median(errors);
        const double file_seconds = double(samples.size()) / kFileRate;
        const auto clicks = fed_clicks(mic, system, file_seconds);
        std::printf(
            "run %d: %zu click pairs to %.1f s, %zu of the feed's %zu clicks in both lanes; the system lane "
            "%+.1f ms after the microphone, in the reference %+.1f ms; offset error median %+.1f ms, worst "
            "%+.1f ms, worst in the first 5 s %+.1f ms; farthest click from its lane's train: mic %.1f ms, "
            "system %.1f ms; the references %+.1f and %+.1f ms; file %.2f s\n",
            run, errors.size(), last_at, clicks.paired, clicks.fed, (middle + truth) * 1000, truth * 1000,
            middle * 1000, worst_error * 1000, worst_early * 1000, worst(mic.errors) * 1000,
            worst(system.errors) * 1000, reference[0]->offset * 1000, reference[1]->offset * 1000,
            file_seconds);
        // Where the program moved a lane, and the server's timing moves it told of.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("on the timeline") != std::string::npos ||
                    line.find("off its line") != std::string::npos)
                    std::printf("  %s\n", line.c_str());
        }
        if (std::getenv("TAVELO_BENCH_CLICKS")) {
            for (const auto& [at, offset] : click_pairs(mic, system))
                std::printf(" %.2f:%+.0f", at, (offset - truth) * 1000);
            std::printf("\n");
        }
        std::fflush(stdout);
        if (clicks.fed == 0 || clicks.paired < clicks.fed) {
            const std::string failure = "the lanes both hold " + std::to_string(clicks.paired) + " of the " +
                                        std::to_string(clicks.fed) + " clicks the feed played into the file";
            state.SkipWithError(failure.c_str());
            return;
        }
        worst_total = std::max(worst_total, std::fabs(worst_error));
        state.counters["worst_offset_error_ms"] = worst_total * 1000;
    }
}

// The console's report (coloured on a terminal), noting whether any run failed.
class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    FailureNotingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) failed_ = failed_ || run.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

}  // namespace
}  // namespace tavelo::recording::testing

int main(int argc, char** argv) {
    using tavelo::recording::testing::FailureNotingReporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* runs = std::getenv("TAVELO_BENCH_RUNS");
    benchmark::RegisterBenchmark("lane_alignment_against_the_feed",
                                 tavelo::recording::testing::lane_alignment_against_the_feed)
        ->ArgNames({"seconds", "readers"})
        ->Args({20, 1})
        ->Args({20, 0})
        ->Iterations(runs ? std::max(1, std::atoi(runs)) : 5)
        ->Unit(benchmark::kSecond);
    FailureNotingReporter reporter;
    // A filter that matched nothing checked nothing.
    const bool ran = benchmark::RunSpecifiedBenchmarks(&reporter) > 0;
    benchmark::Shutdown();
    return ran && !reporter.failed() ? 0 : 1;
}
