// The batch transcriber's commands through the real dispatcher, on a scripted /proc and a generated model.
#include "fake_proc.h"
#include "tests/support/command_harness.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"
#include "whisper_engine/parallel/parallel_commands.h"
#include "whisper_engine/parallel/system_monitor.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

using tavelo::util::Json;

// POSIX leaves the declaration of this variable to the program. run_program passes it on, so that
// the child processes get this process's environment.
extern char** environ;

namespace tavelo::whisper_engine {
namespace {

using testing::FakeProc;
using Reply = tavelo::testing::CommandReply;

// Joins the command dispatcher to a processor state whose machine readings come from a FakeProc.
// Commands go through the dispatcher as in the application, while the public proc and state
// members let a test change the machine between two commands or look at the processor directly.
class Harness : public tavelo::testing::CommandHarness {
public:
    explicit Harness(const std::filesystem::path& models_dir) : CommandHarness(register_parallel_commands) {
        proc->set_idle();
        // The function that makes the seams captures the folder by value, because the state keeps
        // it beyond the constructor, whose argument is only a reference.
        state = std::make_shared<ParallelProcessorState>(std::make_shared<SystemMonitor>(proc), [models_dir] {
            ProcessorSeams seams;
            seams.models_dir = models_dir;
            return seams;
        });
        // The commands find their state among the application's managed objects, so it has to be
        // there before the first call. The harness keeps a shared pointer to the same state.
        app().managed().manage(state);
    }

    // Uses a non-fatal expectation, so after an unexpected refusal the test goes on with the error
    // value as the reply. The recorded failure names the command and shows that value.
    Json ok(const std::string& name, Json args = Json::object()) {
        Reply r = call(name, std::move(args));
        EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
        return r.value;
    }
    std::string error(const std::string& name, Json args = Json::object()) {
        Reply r = call(name, std::move(args));
        EXPECT_FALSE(r.ok) << name;
        // Error values that are not plain strings are returned as JSON text, so a comparison with
        // the expected message fails readably instead of throwing.
        return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    }
    Json status() { return ok("get_parallel_processing_status"); }

    // Polls the status until `done` holds; the bound only guards against a hang.
    Json wait_for_status(const std::function<bool(const Json&)>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        Json s = status();
        while (!done(s) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s = status();
        }
        // When the time runs out this returns the last status although the condition does not
        // hold, so callers must check the fields they waited for.
        return s;
    }

    std::shared_ptr<FakeProc> proc = std::make_shared<FakeProc>();
    std::shared_ptr<ParallelProcessorState> state;
};

// Linux keeps one directory entry per thread of the process here, so equal counts before and after
// a run show that its workers are gone. This reads the real /proc, not the scripted one.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Runs a program found through PATH and waits for it; true means that it ended normally with exit
// code 0. The list must not be empty, as its first element names the program.
bool run_program(std::vector<std::string> argv) {
    std::vector<char*> args;
    // posix_spawnp takes pointers to mutable characters and a null pointer at the end. The
    // pointers refer into argv, which is therefore taken by value and left unchanged until the
    // call.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Spoken English from espeak-ng at 16 kHz, repeated with a second of silence between until it lasts 60 s.
std::vector<float> speech_of_a_minute(const std::filesystem::path& dir) {
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    // The second program runs only if the first succeeded. sox turns the WAV file into headerless
    // mono 32-bit floats at 16 kHz, which can be read straight into a vector of float.
    const bool made =
        run_program({"espeak-ng", "-w", wav.string(),
                     "Thank you for coming in today. Could you tell me about the last project you led, "
                     "what went wrong, and what you would do differently next time?"}) &&
        run_program({"sox", wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t",
                     "raw", raw.string()});
    if (!made) return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> once((std::istreambuf_iterator<char>(in)), {});
    // Up to here the vector holds one element per byte of the file. A file of 400 bytes is cut
    // from 400 elements to 100, and the read from the start then overwrites them with the real
    // samples.
    once.resize(std::filesystem::file_size(raw) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(once.data()), std::streamsize(once.size() * sizeof(float)));
    std::vector<float> audio;
    // Without samples the loop is skipped, so the caller gets an empty vector to assert on and not
    // a minute of pure silence. Whole repetitions are appended, so the result usually runs
    // somewhat past 960,000 samples.
    while (!once.empty() && audio.size() < 60 * 16000) {
        audio.insert(audio.end(), once.begin(), once.end());
        audio.insert(audio.end(), 16000, 0.0f);
    }
    return audio;
}

TEST(ParallelCommands, SlotCommandsBeforeInitialisation) {
    tavelo::testing::TempDir models;
    Harness h(models.path());
    // A complete and valid chunk, so the refusal of the start command below must come from the
    // missing processor and not from parsing.
    const Json chunk = {
        {"id", 0}, {"data", {0.0}}, {"sample_rate", 16000}, {"start_time_ms", 0}, {"duration_ms", 1}};
    for (const char* name : {"pause_parallel_processing", "resume_parallel_processing",
                             "stop_parallel_processing", "get_parallel_processing_status"}) {
        EXPECT_EQ(h.error(name), "Parallel processor not initialized") << name;
    }
    EXPECT_EQ(h.error("start_parallel_processing", {{"audioChunks", {chunk}}, {"modelName", "tiny"}}),
              "Parallel processor not initialized");
    // These two need no processor.
    EXPECT_EQ(h.ok("prepare_audio_chunks", {{"audioData", {0.5}}, {"sampleRate", 16000}}).size(), 1u);
    std::string report = h.ok("test_parallel_processing_setup").get<std::string>();
    // The figures follow from the idle script: 12 of 16 GiB available leaves 25% used, and 5 of
    // every 100 ticks are busy.
    EXPECT_EQ(report,
              "✅ System Resources: 5.0% CPU, 25.0% Memory, 8 cores\n"
              "✅ Resource constraints: All clear\n"
              "✅ Safe worker count: 4\n"
              "✅ Parallel processor: Can be initialized\n");
}

TEST(ParallelCommands, PrepareAudioChunks) {
    struct Case {
        std::size_t samples;
        Json rate;
        Json duration;  // null: not given
        std::vector<std::size_t> lengths;
        std::vector<double> starts, durations;
    };
    // At 16 kHz, 1000 ms makes 16,000 samples, so 40,000 samples give two full chunks and one of
    // 8,000 that lasts 500 ms. In the last case 500 ms at 3 Hz is 1.5 samples, rounded down to 1.
    // Each chunk then lasts a third of a second, while the start times still advance by the
    // requested 500 ms.
    const Case cases[] = {
        {100000, 16000, nullptr, {100000}, {0}, {6250}},
        {40000, 16000, 1000, {16000, 16000, 8000}, {0, 1000, 2000}, {1000, 1000, 500}},
        {0, 16000, 1000, {}, {}, {}},
        {10, 16000, 1e300, {10}, {0}, {0.625}},  // longer than the audio: one chunk
        {5,
         3,
         500,
         {1, 1, 1, 1, 1},
         {0, 500, 1000, 1500, 2000},
         {1000.0 / 3, 1000.0 / 3, 1000.0 / 3, 1000.0 / 3, 1000.0 / 3}},
    };
    tavelo::testing::TempDir models;
    Harness h(models.path());
    for (const auto& c : cases) {
        Json args = {{"audioData", std::vector<float>(c.samples, 0.25f)}, {"sampleRate", c.rate}};
        // Left out of the arguments altogether when null, so that the command's default length
        // applies.
        if (!c.duration.is_null()) args["chunkDurationMs"] = c.duration;
        Json reply = h.ok("prepare_audio_chunks", args);
        ASSERT_EQ(reply.size(), c.lengths.size()) << args["chunkDurationMs"];
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            const Json& chunk = reply[i];
            EXPECT_EQ(chunk["id"], i);
            EXPECT_EQ(chunk["data"].size(), c.lengths[i]);
            EXPECT_EQ(chunk["sample_rate"], c.rate);
            EXPECT_DOUBLE_EQ(chunk["start_time_ms"].get<double>(), c.starts[i]);
            EXPECT_DOUBLE_EQ(chunk["duration_ms"].get<double>(), c.durations[i]);
        }
    }
    // Pins the exact text: the field order, samples printed in short form (0.1, not the longer
    // decimal expansion of the float), and times that keep a decimal point. Three samples at 16
    // per millisecond last 0.1875 ms.
    EXPECT_EQ(
        h.ok("prepare_audio_chunks", {{"audioData", {0.5, 0.1, -1e-7}}, {"sampleRate", 16000}})[0].dump(),
        R"({"id":0,"data":[0.5,0.1,-1e-07],"sample_rate":16000,"start_time_ms":0.0,"duration_ms":0.1875})");

    // Pieces of no samples are refused.
    for (const Json& bad : {Json{{"sampleRate", 0}}, Json{{"sampleRate", 16000}, {"chunkDurationMs", 0}},
                            Json{{"sampleRate", 16000}, {"chunkDurationMs", -5}},
                            Json{{"sampleRate", 16000}, {"chunkDurationMs", 0.05}}}) {
        Json args = bad;
        args["audioData"] = {0.1, 0.2};
        // A search limited to position 0 tests for a prefix. The last case is positive but still
        // too short: 0.05 ms at 16 kHz is 0.8 of a sample, which rounds down to none.
        EXPECT_EQ(h.error("prepare_audio_chunks", args).rfind("Chunk duration of ", 0), 0u) << bad.dump();
    }
}

TEST(ParallelCommands, TenMillionSamples) {
    tavelo::testing::TempDir models;
    Harness h(models.path());
    Json reply = h.ok("prepare_audio_chunks",
                      {{"audioData", std::vector<float>(10'000'000, 0.0f)}, {"sampleRate", 16000}});
    ASSERT_EQ(reply.size(), 21u);  // 20 chunks of 30 s and the rest
    // Twenty chunks of 480,000 samples take 9,600,000, which leaves 400,000 samples, or 25 s, for
    // the last one.
    EXPECT_EQ(reply[20]["data"].size(), 10'000'000u - 20 * 480'000u);
}

TEST(ParallelCommands, InitialiseStartAndRefusals) {
    tavelo::testing::TempDir models;
    Harness h(models.path());
    // 2,200 MiB available on eight processors: three workers are safe.
    h.proc->set_memory(64000 * 1024, 2200 * 1024);
    EXPECT_EQ(h.ok("initialize_parallel_processor", {{"maxWorkers", 16}}),
              "Parallel processor initialized with 3 workers, 512MB memory per worker");
    h.proc->set_idle();
    // An explicit zero is taken as given and not replaced by a safe count. With no worker to take
    // chunks, the pending count further down is exact and does not depend on timing.
    EXPECT_EQ(h.ok("initialize_parallel_processor", {{"maxWorkers", 0}, {"memoryBudgetMb", 0}}),
              "Parallel processor initialized with 0 workers, 0MB memory per worker");
    EXPECT_EQ(h.status().dump(),
              R"({"total_chunks":0,"pending_chunks":0,"processing_chunks":0,"completed_chunks":0,)"
              R"("failed_chunks":0,"retry_queue_size":0,"is_paused":false,"is_stopped":false})");

    const Json chunk = {
        {"id", 7}, {"data", {0.0, 0.1}}, {"sample_rate", 16000}, {"start_time_ms", 0}, {"duration_ms", 1}};
    // The faulty chunk follows a good one, which shows that a single bad entry refuses the whole
    // batch.
    Json incomplete = chunk;
    incomplete.erase("duration_ms");
    EXPECT_EQ(
        h.error("start_parallel_processing", {{"audioChunks", {chunk, incomplete}}, {"modelName", "tiny"}}),
        "Failed to parse audio chunks: missing field `duration_ms`");
    EXPECT_EQ(h.error("start_parallel_processing", {{"audioChunks", {"x"}}, {"modelName", "tiny"}}),
              "Failed to parse audio chunks: invalid type: string \"x\", expected struct AudioChunk");
    EXPECT_EQ(h.error("start_parallel_processing", {{"audioChunks", {chunk}}, {"modelName", "nope"}}),
              "Failed to start parallel processing: Model nope not found");
    h.proc->set_cpus(8, 99);
    EXPECT_EQ(h.error("start_parallel_processing", {{"audioChunks", {chunk}}, {"modelName", "tiny"}}),
              "Failed to start parallel processing: Cannot start processing: CPU usage too high");
    // None of the refused starts above left a chunk behind in the queue.
    EXPECT_EQ(h.status()["total_chunks"], 0);

    h.proc->set_cpus(8, 5);
    // A chunk may also come as an array with its values in field order: id, data, sample rate,
    // start and duration. The duration of 0.0625 ms is that of one sample at 16 kHz.
    const Json as_array = Json::array({8, {0.0}, 16000, 1000.0, 0.0625});
    EXPECT_EQ(h.ok("start_parallel_processing", {{"audioChunks", {chunk, as_array}}, {"modelName", "tiny"}}),
              "Started parallel processing of 2 chunks with model tiny");
    EXPECT_EQ(h.status()["pending_chunks"], 2);  // no permits, no workers
    EXPECT_EQ(h.ok("pause_parallel_processing"), "Processing paused");
    EXPECT_EQ(h.status()["is_paused"], true);
    EXPECT_EQ(h.ok("stop_parallel_processing"), "Processing stopped");
    // Stopping again after a stop gives the same reply and is not an error.
    EXPECT_EQ(h.ok("stop_parallel_processing"), "Processing stopped");
}

TEST(ParallelCommands, MonitorCommandsJudgeAFreshReading) {
    tavelo::testing::TempDir models;
    Harness h(models.path());
    Json resources = h.ok("get_system_resources");
    EXPECT_EQ(resources.dump(),
              R"({"available_memory_mb":12288,"cpu_cores":8,"cpu_temperature_celsius":null,)"
              R"("cpu_usage_percent":5.0,"memory_used_percent":25.0,"total_memory_mb":16384})");
    EXPECT_EQ(h.ok("calculate_optimal_workers"), 4);

    // The machine changes after the last reading: the verdict follows it without a get_system_resources.
    h.proc->set_memory(16 * 1024 * 1024, 1024 * 1024);
    h.proc->set_cpus(2, 90);
    // With 1 of 16 GiB available, 93.75% is in use, shown rounded as 93.8%. Both limits are
    // exceeded and both appear as warnings, memory first.
    EXPECT_EQ(h.ok("check_resource_constraints").dump(),
              R"({"can_proceed":false,"cpu_ok":false,"memory_ok":false,"temperature_ok":true,)"
              R"("warnings":["Memory usage too high: 93.8% > 70.0%","CPU usage too high: 90.0% > 80.0%"]})");
    // The recommendation stays at one worker even when the constraints forbid a start; refusing is
    // left to the start command.
    EXPECT_EQ(h.ok("calculate_optimal_workers"), 1);
    std::string report = h.ok("test_parallel_processing_setup").get<std::string>();
    EXPECT_NE(report.find("\n⚠️ Resource constraints: Memory usage too high\n"), std::string::npos) << report;

    // From here each reading fails. Both commands need a fresh one, so each reports the same cause
    // behind its own prefix instead of falling back on earlier figures.
    h.proc->set_failing(true);
    EXPECT_EQ(h.error("get_system_resources"),
              "Failed to refresh system info: Failed to read /proc/meminfo: Permission denied");
    EXPECT_EQ(h.error("initialize_parallel_processor"),
              "Failed to calculate safe worker count: Failed to read /proc/meminfo: Permission denied");
}

// A minute of speech cut into 10 s chunks and transcribed by two workers: pause holds the queue, resume
// finishes it, every chunk's result comes back in order, and stopping or re-initialising leaves no thread.
TEST(ParallelCommands, SpeechTranscribedByTwoWorkers) {
    TAVELO_NEED_PROGRAMS("espeak-ng", "sox");
    tavelo::testing::TempDir models;
    const auto audio = speech_of_a_minute(models.path());
    ASSERT_FALSE(audio.empty()) << "espeak-ng and sox made no speech";
    // Bounds the length of the test: the last repetition may run past the minute, but not by more
    // than half of it.
    ASSERT_LE(audio.size(), 90u * 16000);
    // The link carries the file name the catalogue expects for tiny, so the generated model is
    // found under that name.
    std::filesystem::create_symlink(TAVELO_SPEAKING_MODEL, models.path() / "ggml-tiny.bin");
    Harness h(models.path());
    // Counted once the harness exists but before any processor does, so a later difference can
    // only come from threads that appeared in between.
    const std::size_t threads_before = thread_count();

    EXPECT_EQ(h.ok("initialize_parallel_processor", {{"maxWorkers", 2}}),
              "Parallel processor initialized with 2 workers, 512MB memory per worker");
    Json chunks = h.ok("prepare_audio_chunks",
                       {{"audioData", audio}, {"sampleRate", 16000}, {"chunkDurationMs", 10000}});
    const std::size_t n = chunks.size();
    ASSERT_GE(n, 6u);
    EXPECT_EQ(h.ok("start_parallel_processing", {{"audioChunks", chunks}, {"modelName", "tiny"}}),
              fmt::format("Started parallel processing of {} chunks with model tiny", n));
    EXPECT_EQ(h.ok("pause_parallel_processing"), "Processing paused");
    // Pausing does not interrupt chunks already in hand. Once none is being processed the status
    // must stand still, which makes it a usable reference for the comparison below.
    Json held = h.wait_for_status([](const Json& s) { return s["processing_chunks"] == 0; });
    EXPECT_GT(held["pending_chunks"].get<std::size_t>(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Compares the whole status, so a chunk completing or failing during the half second would
    // show up as well as one being taken.
    EXPECT_EQ(h.status(), held);  // nothing taken while paused

    EXPECT_EQ(h.ok("resume_parallel_processing"), "Processing resumed");
    Json done = h.wait_for_status([n](const Json& s) { return s["completed_chunks"] == n; });
    EXPECT_EQ(done["total_chunks"], n);
    EXPECT_EQ(done["failed_chunks"], 0);
    {
        // The results are read past the dispatcher, so the test itself holds the lock on the slot
        // that keeps the processor. The block ends the lock before the next command runs.
        std::shared_lock lock(h.state->slot_mutex);
        auto results = h.state->processor->results();
        ASSERT_EQ(results.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // Two workers may finish chunks in either order, yet the results come back sorted by
            // chunk id, each with its own start time: chunk 3 begins at 30,000 ms.
            EXPECT_EQ(results[i].chunk_id, i);
            EXPECT_DOUBLE_EQ(results[i].start_time_ms, 10000.0 * double(i));
            // The expected word comes from the generated model and has nothing to do with the
            // English sentence. This shows that every chunk went through the model, not how well
            // speech is recognised.
            EXPECT_NE(results[i].text.find("привет"), std::string::npos) << results[i].text;
        }
    }
    EXPECT_EQ(h.ok("stop_parallel_processing"), "Processing stopped");
    // There is no waiting before this count, so the stop command must not return until the workers
    // have ended.
    EXPECT_EQ(thread_count(), threads_before);

    // Re-initialising during a run stops the old run's workers before the new processor takes over.
    EXPECT_TRUE(
        h.ok("start_parallel_processing", {{"audioChunks", chunks}, {"modelName", "tiny"}}).is_string());
    // Waits for a first result, so that the workers are certain to be past loading the model when
    // the processor is replaced.
    h.wait_for_status([](const Json& s) { return s["completed_chunks"] > 0; });
    h.ok("initialize_parallel_processor", {{"maxWorkers", 2}});
    EXPECT_EQ(thread_count(), threads_before);
    // The new processor starts with an empty queue and takes over nothing from the run it
    // replaced.
    EXPECT_EQ(h.status()["total_chunks"], 0);
}

}  // namespace
}  // namespace tavelo::whisper_engine
