// The batch transcriber on a generated model of the "tiny" shape, with a scripted /proc.
#include "fake_proc.h"
#include "tests/support/temp_dir.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/parallel/parallel_processor.h"
#include "whisper_engine/parallel/system_monitor.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {

using parallel_processor::BatchAudioChunk;
using testing::FakeProc;
namespace event = processing_event;

constexpr auto kEventWait = std::chrono::minutes(5);  // guards against a hang only

// Makes chunks at 16 kHz that follow each other without a gap: with the default of one second,
// chunk 2 holds 16,000 samples and starts at 2000 ms. Each id gets a sine of its own pitch, id 1
// at twice the frequency of id 0, so the chunks differ in content.
std::vector<BatchAudioChunk> chunks(std::uint32_t count, double seconds = 1.0) {
    std::vector<BatchAudioChunk> out;
    for (std::uint32_t id = 0; id < count; ++id) {
        BatchAudioChunk c{id, std::vector<float>(static_cast<std::size_t>(seconds * 16000)), 16000,
                          id * seconds * 1000, seconds * 1000};
        for (std::size_t i = 0; i < c.data.size(); ++i)
            c.data[i] = 0.2f * std::sin(0.05f * float(i * (id + 1)));
        out.push_back(std::move(c));
    }
    return out;
}

// Gives each test an idle scripted machine and a folder in which only tiny is present. Tests
// change the machine through proc_, which the monitor reads, and follow a run through the events
// and status of the processor that make() returns.
class BatchProcessor : public ::testing::Test {
protected:
    void SetUp() override {
        proc_->set_idle();
        std::filesystem::create_symlink(TAVELO_TINY_SHAPE_MODEL, models_.path() / "ggml-tiny.bin");
    }

    ParallelProcessor::Created make(ParallelConfig config, ChunkTranscriber transcriber = {}) {
        ProcessorSeams seams;
        seams.models_dir = models_.path();
        seams.transcriber = std::move(transcriber);
        seams.repause_gap = std::chrono::milliseconds(0);
        auto created = ParallelProcessor::create(config, monitor_, std::move(seams));
        // Not an ASSERT, because googletest's fatal assertions work only in functions that return
        // void.
        EXPECT_TRUE(created);
        return std::move(created).value();
    }

    // Events until `count` workers have stopped.
    static std::vector<ProcessingEvent> events_until_stopped(EventReceiver& events, std::size_t count) {
        std::vector<ProcessingEvent> seen;
        std::size_t stopped = 0;
        while (stopped < count) {
            // An empty result means that the wait ran out. The failure is recorded and the events
            // so far are returned, so the test reports what it saw instead of hanging.
            auto next = events->recv_for(kEventWait);
            if (!next) {
                ADD_FAILURE() << "no event";
                break;
            }
            // The type is looked at before the event is moved into the list.
            if (std::holds_alternative<event::WorkerStopped>(*next)) ++stopped;
            seen.push_back(std::move(*next));
        }
        return seen;
    }

    std::shared_ptr<FakeProc> proc_ = std::make_shared<FakeProc>();
    std::shared_ptr<SystemMonitor> monitor_ = std::make_shared<SystemMonitor>(proc_);
    tavelo::testing::TempDir models_;
};

// One worker makes the order visible: pending chunks from the end, and a failed chunk again before any
// pending one, up to the attempt limit.
TEST_F(BatchProcessor, FailedChunkIsRetriedFirstThenReportedFailedOnce) {
    std::mutex mutex;
    std::vector<std::uint32_t> attempts;
    // The worker's engine holds the real model; the attempts themselves are scripted.
    auto faulty = [&](WhisperEngine& engine, std::uint32_t id, std::span<const float>,
                      const std::optional<std::string>&) -> Result<std::string> {
        // The transcriber runs on the worker's thread. The test reads the attempts without the
        // lock, but only after that worker has reported that it stopped.
        std::lock_guard lock(mutex);
        attempts.push_back(id);
        if (id == 1) return make_error("decoder fault");
        // Returning the name of the loaded model as the text lets the test see that the worker's
        // engine really had tiny loaded.
        return std::string(engine.get_current_model().value_or("?"));
    };
    // One worker, and at most three retries, the last number.
    auto [processor, events] = make(ParallelConfig{1, 512, 10000, 3}, faulty);
    ASSERT_TRUE(processor->start_processing(chunks(3), "tiny"));
    auto seen = events_until_stopped(events, 1);

    // Chunk 2 is taken first, from the end. Chunk 1 then fails, and its three retries all come
    // before chunk 0, which makes four attempts in total.
    EXPECT_EQ(attempts, (std::vector<std::uint32_t>{2, 1, 1, 1, 1, 0}));
    std::vector<ChunkFailure> failures;
    for (const auto& e : seen) {
        if (auto* f = std::get_if<event::ChunkFailed>(&e)) failures.push_back(f->failure);
    }
    ASSERT_EQ(failures.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(failures[i].chunk_id, 1u);
        EXPECT_EQ(failures[i].retry_count, i);
        // The retry count is the number of retries made before the attempt: 0, 1 and 2 announce
        // another try, and 3 is final.
        EXPECT_EQ(failures[i].will_retry, i < 3);
        EXPECT_EQ(failures[i].error, "Transcription failed for chunk 1: decoder fault");
    }
    auto status = processor->get_processing_status();
    EXPECT_EQ(status.total_chunks, 3u);
    EXPECT_EQ(status.completed_chunks, 2u);
    EXPECT_EQ(status.failed_chunks, 1u);
    EXPECT_EQ(status.retry_queue_size, 0u);
    // Each attempt sent an event, but the processor's own list keeps only the final failure of the
    // chunk.
    ASSERT_EQ(processor->failures().size(), 1u);
    EXPECT_EQ(processor->failures()[0].retry_count, 3u);
    auto results = processor->results();
    ASSERT_EQ(results.size(), 2u);
    // The results are ordered by id, although chunk 2 was finished before chunk 0.
    EXPECT_EQ(results[0].chunk_id, 0u);
    EXPECT_EQ(results[1].chunk_id, 2u);
    EXPECT_EQ(results[1].start_time_ms, 2000.0);
    EXPECT_EQ(results[1].model_name, "tiny");
    EXPECT_EQ(results[1].text, "tiny");
}

// Workers that share the cores (two threads each for four workers on eight cores, one for the only worker
// on a single core) give the texts of an engine on whisper.cpp's default threads. The speaking model keeps
// this quick; that texts never depend on the thread count is shown bit for bit on the whisper.cpp level.
TEST_F(BatchProcessor, WorkersSharingTheCoresGiveTheSameTexts) {
    // A separate folder is needed because the fixture's folder already links the name tiny to the
    // other model.
    tavelo::testing::TempDir speaking;
    std::filesystem::create_symlink(TAVELO_SPEAKING_MODEL, speaking.path() / "ggml-tiny.bin");
    const auto table = chunks(2);
    WhisperEngine reference(speaking.path());
    reference.discover_models();
    ASSERT_TRUE(reference.load_model("tiny"));
    std::map<std::uint32_t, std::string> expected;
    for (const auto& c : table) {
        auto text = reference.transcribe_audio(c.data, commands::language_preference());
        ASSERT_TRUE(text) << text.error();
        expected[c.id] = *text;
    }
    // Two empty texts would compare equal and prove nothing. Chunk 0 is the one both machines
    // below transcribe.
    ASSERT_FALSE(expected[0].empty());
    struct Machine {
        std::size_t cpus, workers, chunks;
    };
    for (const auto machine : {Machine{8, 4, 2}, Machine{1, 1, 1}}) {
        proc_->set_cpus(machine.cpus, 5);
        ProcessorSeams seams;
        seams.models_dir = speaking.path();
        auto created =
            ParallelProcessor::create(ParallelConfig{machine.workers, 512, 10000, 3}, monitor_, seams);
        ASSERT_TRUE(created);
        const std::vector<BatchAudioChunk> given(table.begin(), table.begin() + long(machine.chunks));
        ASSERT_TRUE(created->processor->start_processing(given, "tiny"));
        // Waits for all workers, including those that find no chunk: on the first machine four
        // workers share two chunks.
        events_until_stopped(created->events, machine.workers);
        std::map<std::uint32_t, std::string> texts, wanted;
        for (const auto& r : created->processor->results()) texts[r.chunk_id] = r.text;
        // Only the chunks given to this machine are expected, so the comparison also catches a
        // missing or an additional result.
        for (const auto& c : given) wanted[c.id] = expected[c.id];
        EXPECT_EQ(texts, wanted) << machine.cpus << " cores, " << machine.workers << " workers";
    }
}

TEST(BatchThreads, WorkersShareTheCoresUpToWhispersDefault) {
    struct Case {
        std::size_t cores, workers;
        int threads;
    };
    // The cores are divided by the workers, rounded down and kept between 1 and 4. Eight cores for
    // one worker are cut to 4, 16 for three give 5 and are cut to 4 too, and 2 for four give 0 and
    // are raised to 1. Zero workers must not lead to a division by zero.
    for (const auto c : {Case{8, 4, 2}, Case{8, 1, 4}, Case{1, 1, 1}, Case{2, 4, 1}, Case{6, 4, 1},
                         Case{16, 3, 4}, Case{0, 0, 1}})
        EXPECT_EQ(threads_per_worker(c.cores, c.workers), c.threads) << c.cores << " cores, " << c.workers;
}

TEST_F(BatchProcessor, RefusalsLeaveTheQueueAsItWas) {
    auto [processor, events] = make(ParallelConfig{});
    EXPECT_EQ(processor->start_processing(chunks(2), "nope").error(), "Model nope not found");

    proc_->set_cpus(8, 95);
    EXPECT_EQ(processor->start_processing(chunks(2), "tiny").error(),
              "Cannot start processing: CPU usage too high");
    // Now 90% of the memory is in use while the CPU is still overloaded; the message names memory,
    // so that is the reason given first.
    proc_->set_memory(1000, 100);
    EXPECT_EQ(processor->start_processing(chunks(2), "tiny").error(),
              "Cannot start processing: Memory usage too high");
    EXPECT_EQ(processor->get_processing_status().total_chunks, 0u);
}

TEST_F(BatchProcessor, NoPermitsMeansNoWorkers) {
    // Zero workers do not make the start fail. The chunks are queued and remain pending through
    // the stop.
    auto [processor, events] = make(ParallelConfig{0, 512, 10000, 3});
    ASSERT_TRUE(processor->start_processing(chunks(3), "tiny"));
    processor->stop_processing();
    auto status = processor->get_processing_status();
    EXPECT_EQ(status.pending_chunks, 3u);
    EXPECT_TRUE(status.is_stopped);
}

TEST_F(BatchProcessor, ModelThatCannotLoadLeavesChunksPending) {
    auto [processor, events] = make(ParallelConfig{});
    // The catalogue knows base, so the start is accepted, unlike that of an unknown name; the
    // missing file shows only when a worker tries to load it.
    ASSERT_TRUE(processor->start_processing(chunks(3), "base"));  // not in the folder
    auto first = events->recv_for(kEventWait);
    ASSERT_TRUE(first);
    // A worker announces itself before its model is loaded, so this event comes even though the
    // load fails.
    EXPECT_TRUE(std::holds_alternative<event::WorkerStarted>(*first));
    processor->stop_processing();
    // A model that fails to load uses up no chunk: none is lost or counted as failed.
    EXPECT_EQ(processor->get_processing_status().pending_chunks, 3u);
}

// Four workers are safe by the nominal 512 MB each, but a 1 GiB model file leaves room for two.
TEST_F(BatchProcessor, WorkersAreCappedByTheMemoryTheModelNeeds) {
    std::filesystem::path big = models_.path() / "ggml-small.bin";
    { std::ofstream(big) << "x"; }
    // resize_file needs an existing file, which is why the line above creates one and closes it
    // first.
    std::filesystem::resize_file(big, 1024ull * 1024 * 1024);  // sparse; it never loads
    proc_->set_memory(5000 * 1024, 4000 * 1024);
    auto [processor, events] = make(ParallelConfig{4, 512, 10000, 3});
    ASSERT_TRUE(processor->start_processing(chunks(4), "small"));
    processor->stop_processing();
    std::size_t started = 0;
    // A wait of zero only drains what is already queued. That is enough here, because
    // stop_processing() has returned and the start events were sent before it.
    while (auto next = events->recv_for(std::chrono::milliseconds(0))) {
        started += std::holds_alternative<event::WorkerStarted>(*next) ? 1 : 0;
    }
    EXPECT_EQ(started, 2u);
}

TEST_F(BatchProcessor, StopWhilePausedTakesNoFurtherChunk) {
    // Atomic because several workers may count at the same time.
    std::atomic<int> attempts{0};
    auto counting = [&](WhisperEngine&, std::uint32_t, std::span<const float>,
                        const std::optional<std::string>&) -> Result<std::string> {
        ++attempts;
        return std::string("x");
    };
    auto [processor, events] = make(ParallelConfig{}, counting);
    processor->pause_processing();
    ASSERT_TRUE(processor->start_processing(chunks(4), "tiny"));  // a start clears an earlier pause
    processor->pause_processing();
    processor->stop_processing();
    auto status = processor->get_processing_status();
    // How many chunks are taken between the start and the second pause depends on timing, so only
    // the sum is fixed: after the stop each chunk is either still pending or completed, and none
    // is left in between.
    EXPECT_EQ(status.pending_chunks + status.completed_chunks, 4u);
    EXPECT_EQ(status.completed_chunks, std::size_t(attempts.load()));
    // Stopping does not clear the pause, so both flags are set.
    EXPECT_TRUE(status.is_paused);
    EXPECT_TRUE(status.is_stopped);
}

// The monitoring thread judges a fresh reading each time: it pauses when the machine becomes overloaded
// and resumes when it recovers, also after a pause asked for by hand.
TEST_F(BatchProcessor, MonitoringPausesAndResumesOnFreshReadings) {
    // Without workers the events come from the monitoring alone, which checks every 10 ms here
    // instead of every 10 seconds.
    auto [processor, events] = make(ParallelConfig{0, 512, 10, 3});
    ASSERT_TRUE(processor->start_processing({}, "tiny"));
    // The overload comes after the start, as a start at 95% would be refused.
    proc_->set_cpus(8, 95);
    std::vector<ProcessingEvent> seen;
    while (auto next = events->recv_for(kEventWait)) {
        seen.push_back(*next);
        if (std::holds_alternative<event::ProcessingPaused>(*next)) break;
    }
    // Exactly two events are expected: first the reason, then the pause. A reading taken before
    // the overload must not produce an event.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<event::ResourceConstraint>(seen[0]).reason, "CPU usage too high");
    EXPECT_TRUE(processor->get_processing_status().is_paused);

    proc_->set_cpus(8, 5);
    bool resumed = false;
    while (auto next = events->recv_for(kEventWait)) {  // checks already under way may pause once more
        // The assignment is intended: if the wait runs out, resumed keeps the result for the last
        // event, which was not a resume, and the check below fails.
        if ((resumed = std::holds_alternative<event::ProcessingResumed>(*next))) break;
    }
    EXPECT_TRUE(resumed);
    processor->stop_processing();
    EXPECT_FALSE(processor->get_processing_status().is_paused);
}

}  // namespace
}  // namespace tavelo::whisper_engine
