// The recording pipeline on an hour of two-lane audio (mix, voice-activity segmentation, hand-off to the
// saver's queue; no encoding): the process's CPU time less that of the benchmark's own threads (the
// signal generator and the two queue drains), so pipeline_cpu_s is the pipeline's alone; and the
// checkpoint encoder's CPU per second of audio.

#include "bench/support/interview_sound.h"
#include "meeting_files/incremental_audio_saver.h"
#include "speech_pipeline/audio_pipeline.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
using namespace tavelo::audio;
using namespace tavelo::meeting_files;
using namespace tavelo::speech_pipeline;
using tavelo::bench::interview_block;
namespace fs = std::filesystem;

// Both lanes and the checkpoint audio use this one rate, so a sample position divided by it is a
// time in seconds: 96,000 is 2 s.
constexpr std::size_t kRate = 48000;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Covers the calling thread only, counted from that thread's start. A thread that reads it as its
// last act gets its whole cost without a starting value to subtract.
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// Resident memory right now, in kB; std::stol skips the padding after the six-character label and
// stops at the unit. Gives 0 when the line is not found.
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_PipelineHourTwoLanes(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    const std::size_t total = seconds * kRate;
    long rss_at_tenth = 0;
    long rss_at_end = 0;
    double process_cpu = 0;
    std::atomic<double> harness_cpu{0};
    // Three threads may add at once. A failed exchange reloads seen with the current total, so the
    // retry adds to the fresh value and no share is lost.
    auto add_harness = [&harness_cpu](double seconds) {
        double seen = harness_cpu.load();
        while (!harness_cpu.compare_exchange_weak(seen, seen + seconds)) {}
    };
    for (auto _ : state) {
        // Read before the pipeline and the threads exist, and again after the joins, so the
        // difference holds the full cost of each thread that add_harness later takes off.
        const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        auto [input_sender, input_receiver] = unbounded_audio_channel();
        auto [segment_sender, segment_receiver] = unbounded_audio_channel();
        auto [saver_sender, saver_receiver] = unbounded_audio_channel();
        auto pipeline = AudioPipeline::create(std::move(input_receiver), std::move(segment_sender), kRate,
                                              {"Mic", tavelo::audio::InputDeviceKind::Wired, "Speakers",
                                               tavelo::audio::InputDeviceKind::Unknown},
                                              create_vad_segmenter);
        // Leaving here is possible because no thread has started yet; destroying a joinable
        // std::thread would end the process.
        if (!pipeline) {
            state.SkipWithError(pipeline.error().c_str());
            return;
        }
        (*pipeline)->set_recording_sender(std::move(saver_sender));
        // The saver's side only takes the windows off the queue.
        std::atomic<std::size_t> mixed{0};
        // The count of drained samples is also the producer's pacing signal, hence the atomic.
        std::thread saver([&, r = std::move(saver_receiver)]() mutable {
            while (auto window = r.receive()) mixed += window->data.size();
            add_harness(thread_cpu_seconds());
        });
        std::thread transcription([&, r = std::move(segment_receiver)]() mutable {
            while (r.receive()) {}
            add_harness(thread_cpu_seconds());
        });
        // Producer: real-time order, paced so the queue never holds more than about a second.
        std::thread producer([&, sender = std::move(input_sender)]() mutable {
            std::size_t mic = 0, system = 0;
            while (mic < total || system < total) {
                // Keep at most about two seconds queued, as a live recording would.
                while (mic > mixed.load() + 2 * kRate)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                // The lane that is behind sends next, and the microphone wins a tie: mic to 480,
                // system to 1024, mic to 960 and 1440, then system again. The system lane thus
                // leads by less than one of its blocks, so holding back mic alone bounds both.
                if (mic <= system) {
                    if (!sender.send({interview_block(mic, 480, true, kRate), double(mic) / kRate, 0, kRate,
                                      recording_state::DeviceType::Microphone}))
                        break;
                    mic += 480;
                } else {
                    if (!sender.send({interview_block(system, 1024, false, kRate), double(system) / kRate, 0,
                                      kRate, recording_state::DeviceType::System}))
                        break;
                    system += 1024;
                }
                // Equality is enough: a tenth of the total is 4,800 samples per second of audio, a
                // multiple of the 480-sample step, so mic lands on it exactly (17,280,000 for an
                // hour).
                if (mic == total / 10) rss_at_tenth = rss_kb();
            }
            add_harness(thread_cpu_seconds());
        });
        // Stays false, so the run is not cut short through this flag. The run happens on the
        // benchmark's thread, whose time counts as the pipeline's.
        std::atomic<bool> abandon{false};
        (*pipeline)->run(abandon);
        producer.join();
        // Destroys the pipeline, which was given the sending ends of both output queues. This has
        // to come before the two joins, as the drains loop until receive() yields nothing.
        pipeline->reset();
        saver.join();
        transcription.join();
        rss_at_end = rss_kb();
        process_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double iterations = double(state.iterations());
    // Both sums grow over all iterations, so the difference is divided once to give a mean per
    // iteration.
    const double pipeline_cpu = (process_cpu - harness_cpu.load()) / iterations;
    state.counters["audio_s"] = double(seconds);
    state.counters["pipeline_cpu_s"] = pipeline_cpu;
    state.counters["harness_cpu_s"] = harness_cpu.load() / iterations;
    // Share of one core at live speed: 36 CPU seconds for 3,600 s of audio would be 1 percent.
    state.counters["pipeline_core_pct"] = 100.0 * pipeline_cpu / double(seconds);
    state.counters["rss_kb_at_10pct"] = double(rss_at_tenth);
    state.counters["rss_kb_at_end"] = double(rss_at_end);
    state.counters["max_rss_kb"] = double(usage.ru_maxrss);
}
BENCHMARK(BM_PipelineHourTwoLanes)
    ->Arg(3600)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kSecond);

// Checkpoint encoding of ten minutes of audio: ffmpeg's CPU (as a child) per second of audio.
void BM_CheckpointEncoderCpu(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tavelo-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    double child_cpu = 0;
    for (auto _ : state) {
        fs::create_directories(dir / ".checkpoints");
        IncrementalSaverOptions options;
        options.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        auto saver = IncrementalAudioSaver::create(dir, kRate, options);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        // Chunks of 28,800 samples are 0.6 s each, so 600 s of audio makes 1,000 calls.
        for (std::size_t at = 0; at < seconds * kRate; at += 28800)
            (void)(*saver)->add_chunk({interview_block(at, 28800, true, kRate), 0, 0, kRate,
                                       recording_state::DeviceType::Microphone});
        (void)(*saver)->finalize();
        rusage after{};
        // The kernel adds a child's time here only once it has ended and been waited for, so this
        // reading must follow finalize().
        getrusage(RUSAGE_CHILDREN, &after);
        auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
        child_cpu =
            secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
        fs::remove(dir / "audio.mp4");
    }
    fs::remove_all(dir);
    state.counters["ffmpeg_cpu_s"] = child_cpu;
    state.counters["core_share_pct"] = 100.0 * child_cpu / double(seconds);
}
// The CPU column of the report covers this process and not its children, which is why ffmpeg's
// time has its own counter.
BENCHMARK(BM_CheckpointEncoderCpu)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
