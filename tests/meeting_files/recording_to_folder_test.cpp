// A scripted 95 s recording with two live streams (speech from espeak-ng on the microphone, a quiet tone
// as system audio) through the recording state, the pipeline with the real voice-activity model, and
// the saver; and a recording killed half-way.

#include "core/app_handle.h"
#include "meeting_files/incremental_audio_saver.h"
#include "meeting_files/recording_saver.h"
#include "pipeline_test_support.h"
#include "speech_pipeline/audio_pipeline_manager.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::core::MainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;

// POSIX leaves this declaration to the program; the crash test copies the environment from it for
// its child.
extern char** environ;

namespace tavelo::meeting_files {

using audio::AudioChunk;
using audio::InputDeviceKind;
using audio::RecordingState;
using speech_pipeline::AudioPipelineManager;
using speech_pipeline::speech_segment_queue;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using audio::recording_state::DeviceType;
using pipeline_test::probe_duration;
using pipeline_test::read_file;
using pipeline_test::TempDir;

constexpr std::size_t kRate = 48000;
// 4,560,000 samples in each of the two streams.
constexpr std::size_t kTotal = 95 * kRate;

// Tasks run at once, inside post() and on the caller's thread, so the test needs no running loop.
struct FakeLoop : MainLoop {
    void post(std::function<void()> task) override { task(); }
    void run() override {}
    void quit() override {}
};

TEST(RecordingToFolder, NinetyFiveSecondsOfTwoStreams) {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg", "espeak-ng", "sox");
    TempDir dir;
    const auto first = pipeline_test::speak(dir.path(), "The quick brown fox jumps over the lazy dog.");
    const auto second = pipeline_test::speak(dir.path(), "Please call me back tomorrow morning.");
    ASSERT_FALSE(first.empty() || second.empty()) << "espeak-ng and sox made no speech";

    // The microphone is silent except for the two sentences, which begin at samples 480,000 and
    // 2,880,000. The copies do not check bounds: the second sentence has 35 s of room before the
    // end.
    std::vector<float> mic(kTotal, 0.0f);
    const std::size_t speech_at[] = {10 * kRate, 60 * kRate};
    std::copy(first.begin(), first.end(), mic.begin() + speech_at[0]);
    std::copy(second.begin(), second.end(), mic.begin() + speech_at[1]);
    std::vector<float> system(kTotal);
    for (std::size_t i = 0; i < kTotal; ++i)
        system[i] = 0.01f * std::sin(2 * M_PI * 220.0 * double(i) / kRate);

    RecordingSaverOptions options;
    options.recordings_root = [root = dir.path() / "Tavelo"] { return root; };
    options.incremental.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    RecordingSaver saver(options);
    saver.set_meeting_name("Two lanes");
    auto saver_sender = saver.start_accumulation();
    ASSERT_TRUE(saver_sender) << saver_sender.error();
    saver.set_device_info("Mic", "Speakers");

    auto state = RecordingState::create();
    state->start_recording();
    auto [segment_sender, segment_receiver] = speech_segment_queue();
    AudioPipelineManager pipeline;
    // The pipeline gets both sending ends: audio goes to the saver through one, speech segments to
    // the transcriber thread below through the other.
    auto started = pipeline.start(state, std::move(segment_sender), 48000, std::move(saver_sender).value(),
                                  {"Mic", InputDeviceKind::Wired, "Speakers", InputDeviceKind::Unknown});
    ASSERT_TRUE(started) << started.error();

    // The transcription side: one transcript segment per speech segment, handed to the saver in-process.
    std::vector<AudioChunk> segments;
    // The loop ends when receive() returns nothing, which the join after the flush relies on.
    // `segments` needs no lock, because the test reads it only after that join.
    std::thread transcriber([&, receiver = std::move(segment_receiver)]() mutable {
        while (auto segment = receiver.receive()) {
            const double start = segment->timestamp;
            // Segment audio is at 16 kHz, not the 48 kHz sent in: 32,000 samples last 2 s.
            const double end = start + double(segment->data.size()) / 16000.0;
            const auto id = segment->chunk_id;
            saver.add_transcript_segment({"seg_" + std::to_string(id), "speech " + std::to_string(id), start,
                                          end, end - start, "00:00", 0.9f, id});
            segments.push_back(std::move(*segment));
        }
    });

    // As fast as the pipeline takes them, in real-time order: 10 ms microphone blocks, 21.3 ms system ones.
    std::size_t mic_at = 0, system_at = 0;
    while (mic_at < kTotal || system_at < kTotal) {
        // The stream that is behind goes next, and the microphone wins a tie. From 0/0 the
        // positions run 480/0, 480/1024, 960/1024, 1440/1024, 1440/2048, so neither stream gets
        // more than one block ahead.
        if (mic_at <= system_at && mic_at < kTotal) {
            const std::size_t n = std::min<std::size_t>(480, kTotal - mic_at);
            ASSERT_TRUE(state->send_audio_chunk({{mic.begin() + mic_at, mic.begin() + mic_at + n},
                                                 double(mic_at) / kRate,
                                                 0,
                                                 48000,
                                                 DeviceType::Microphone}));
            mic_at += n;
        } else {
            // 4,560,000 is not a multiple of 1024, so the last system block has only 128 samples;
            // the microphone's blocks come out even.
            const std::size_t n = std::min<std::size_t>(1024, kTotal - system_at);
            ASSERT_TRUE(state->send_audio_chunk({{system.begin() + system_at, system.begin() + system_at + n},
                                                 double(system_at) / kRate,
                                                 0,
                                                 48000,
                                                 DeviceType::System}));
            system_at += n;
        }
    }
    // The order matters: stop the input, flush the pipeline so that the last speech comes out,
    // then join the transcriber. Only then has the saver been given every segment it must write at
    // the stop.
    state->stop_recording();
    ASSERT_TRUE(pipeline.force_flush_and_stop());
    transcriber.join();

    FakeLoop loop;
    Runtime runtime(1, 1);
    AppHandle app(ShellMode::Headless, loop, runtime);
    auto saved = saver.stop_and_save(app, 95.0);
    ASSERT_TRUE(saved) << saved.error();

    const fs::path folder = *saver.meeting_folder();
    // 5 ms is 240 samples, half of one microphone block, over the whole 95 s.
    EXPECT_NEAR(probe_duration(folder / "audio.mp4"), 95.0, 0.005);
    ASSERT_GE(segments.size(), 2u);
    // Ids must run 0, 1, 2 without a gap in the order of arrival, and start times must strictly
    // rise.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].chunk_id, i);
        if (i > 0) {
            EXPECT_GT(segments[i].timestamp, segments[i - 1].timestamp);
        }
    }
    // The voice-activity model may split a sentence into several segments, so only the first start
    // and the last one are pinned, with half a second of leeway.
    EXPECT_NEAR(segments.front().timestamp, 10.0, 0.5);
    EXPECT_NEAR(segments.back().timestamp, 60.0, 0.5);

    const Json metadata = Json::parse(read_file(folder / "metadata.json"));
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_EQ(metadata["duration_seconds"], 95.0);
    EXPECT_EQ(metadata["devices"]["system_audio"], "Speakers");
    const Json transcripts = Json::parse(read_file(folder / "transcripts.json"));
    // This holds only if every segment reached the saver under its own sequence id, since a
    // repeated id replaces the earlier entry.
    EXPECT_EQ(transcripts["total_segments"], segments.size());
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

// Run as a separate process by the test below: feeds 65 s and waits to be killed.
TEST(RecordingCrashChild, FeedsAndWaits) {
    // The variable is the switch: an ordinary run of the whole suite does not set it and skips
    // this test.
    const char* dir = std::getenv("TAVELO_CRASH_CHILD_DIR");
    if (!dir) GTEST_SKIP() << "only run by RecordingCrash";
    IncrementalSaverOptions options;
    options.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    auto saver = IncrementalAudioSaver::create(dir, 48000, options);
    ASSERT_TRUE(saver);
    // 650 blocks of 0.1 s. With checkpoints of 30 s, two are complete after 600 blocks and 5 s are
    // left over.
    for (std::size_t i = 0; i < 65 * 10; ++i) {
        std::vector<float> block(4800);
        // The phase counts samples from the start of the recording, so the sine runs on across
        // block borders.
        for (std::size_t k = 0; k < block.size(); ++k)
            block[k] = 0.3f * std::sin(double(i * 4800 + k) * 0.05);
        ASSERT_TRUE((*saver)->add_chunk({std::move(block), 0, 0, 48000, DeviceType::Microphone}));
    }
    // Returning would destroy the saver in an orderly way; the process has to be still alive, with
    // its saver open, when the kill arrives.
    std::this_thread::sleep_for(seconds(60));
}

TEST(RecordingCrash, FinishedCheckpointsSurviveAKill) {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    TempDir dir;
    // The child creates its saver directly, without the step that makes a meeting folder, so the
    // checkpoint folder has to exist beforehand.
    fs::create_directories(dir.path() / ".checkpoints");
    // The child is this same test binary, started with a filter that selects the one test above.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RecordingCrashChild.FeedsAndWaits";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("TAVELO_CRASH_CHILD_DIR=" + dir.path().string());
    std::vector<char*> envp;
    // Pointers are taken only once `env_text` is complete; a later push_back could move the
    // strings and leave them dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    const fs::path second = dir.path() / ".checkpoints" / "audio_chunk_001.mp4";
    const auto deadline = steady_clock::now() + seconds(60);
    // The deadline keeps a stuck child from hanging the test: the loop ends either way, and the
    // check after the kill tells which it was.
    while (!fs::exists(second) && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it has ended before its files are measured.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(second)) << "two checkpoints were expected within a minute";
    // Each finished checkpoint must be readable by itself, although the process never got to close
    // its recording. The unfinished third one is not examined.
    for (const char* name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"})
        EXPECT_NEAR(probe_duration(dir.path() / ".checkpoints" / name), 30.0, 0.05) << name;
}

}  // namespace
}  // namespace tavelo::meeting_files
