// The stop of a 60 min recording, driven faster than real time in-process: both lanes, the pipeline with
// the real voice-activity model, and the saver with its ffmpeg checkpoints. The argument is how long the
// lanes were heard (s): 3600, an ordinary stop; 60, the sound server gone for good after a minute, so the
// stop's flush fills 59 min the lanes never brought. Counters in MB: resident before the stop, the peak
// during the stop (the peak is reset right before it), and the peak above the resident before.

#include "bench/support/interview_sound.h"
#include "core/app_handle.h"
#include "meeting_files/recording_saver.h"
#include "speech_pipeline/audio_pipeline.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace {
using namespace tavelo::audio;
using namespace tavelo::meeting_files;
using namespace tavelo::speech_pipeline;
using tavelo::bench::interview_block;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kRate = 48000;
constexpr double kRecordingSeconds = 3600;

struct FakeLoop : tavelo::core::MainLoop {
    void post(std::function<void()> task) override { task(); }
    void run() override {}
    void quit() override {}
};

double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return double(std::stol(line.substr(key.size()))) / 1024.0;
    return 0;
}

bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

void BM_StopOfAnHourLongRecording(benchmark::State& state) {
    if (!fs::exists("/usr/bin/ffmpeg")) {
        state.SkipWithError("ffmpeg is needed");
        return;
    }
    const std::size_t heard = static_cast<std::size_t>(state.range(0)) * kRate;
    char pattern[] = "/tmp/tavelo-bench-flush-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    double before_mb = 0, peak_mb = 0, stop_s = 0;
    for (auto _ : state) {
        RecordingSaverOptions options;
        options.recordings_root = [root = dir / "Tavelo"] { return root; };
        options.incremental.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        RecordingSaver saver(options);
        saver.set_meeting_name("Flush");
        auto saver_sender = saver.start_accumulation();
        if (!saver_sender) {
            state.SkipWithError(saver_sender.error().c_str());
            return;
        }
        const AudioSender saver_queue = *saver_sender;  // only to see how much waits for the saver
        auto [input_sender, input_receiver] = unbounded_audio_channel();
        auto [segment_sender, segment_receiver] = unbounded_audio_channel();
        auto pipeline = AudioPipeline::create(
            std::move(input_receiver), std::move(segment_sender), kRate,
            {"Mic", InputDeviceKind::Wired, "Speakers", InputDeviceKind::Unknown}, create_vad_segmenter);
        if (!pipeline) {
            state.SkipWithError(pipeline.error().c_str());
            return;
        }
        (*pipeline)->set_recording_sender(std::move(saver_sender).value());
        std::thread transcription([r = std::move(segment_receiver)]() mutable {
            while (r.receive()) {}
        });
        std::chrono::steady_clock::time_point stop_began;
        std::thread producer([&, sender = std::move(input_sender)]() mutable {
            std::size_t mic = 0, system = 0;
            while (mic < heard || system < heard) {
                // As a live recording: the pipeline and the saver keep up.
                while (sender.queued() > 200 || saver_queue.queued() > 20) std::this_thread::sleep_for(200us);
                const bool is_mic = mic <= system;
                std::size_t& at = is_mic ? mic : system;
                const std::size_t n = is_mic ? 480 : 1024;
                if (!sender.send({interview_block(at, n, is_mic, kRate), double(at) / kRate, 0, kRate,
                                  is_mic ? recording_state::DeviceType::Microphone
                                         : recording_state::DeviceType::System}))
                    return;
                at += n;
            }
            while (sender.queued() > 0 || saver_queue.queued() > 0) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(200ms);  // the saver writes its last window
            before_mb = status_mb("VmRSS");
            if (!reset_peak()) state.SkipWithError("the peak resident size cannot be reset");
            stop_began = std::chrono::steady_clock::now();
            // The stop: the recording's length, then the end of the input.
            (void)sender.send({{},
                               kRecordingSeconds,
                               std::numeric_limits<std::uint64_t>::max(),
                               16000,
                               recording_state::DeviceType::Microphone});
        });
        std::atomic<bool> abandon{false};
        (*pipeline)->run(abandon);
        producer.join();
        pipeline->reset();
        transcription.join();
        FakeLoop loop;
        tavelo::core::Runtime runtime(1, 1);
        tavelo::core::AppHandle app(tavelo::core::ShellMode::Headless, loop, runtime);
        auto saved = saver.stop_and_save(app, kRecordingSeconds);
        stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_began).count();
        peak_mb = status_mb("VmHWM");
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    fs::remove_all(dir);
    state.counters["resident_before_stop_mb"] = before_mb;
    state.counters["stop_peak_mb"] = peak_mb;
    state.counters["stop_peak_above_before_mb"] = peak_mb - before_mb;
    state.counters["stop_s"] = stop_s;
}
BENCHMARK(BM_StopOfAnHourLongRecording)
    ->ArgName("heard_s")
    ->Arg(3600)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
