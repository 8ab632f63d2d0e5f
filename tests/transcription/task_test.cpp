/*
 * Drives the transcription task from outside: chunks go into a speech queue, an engine source
 * supplies a scripted engine, and the events that come out are compared by name, order and
 * payload. run_task fills and closes the queue before it starts the task, while the two tests that
 * need an open queue build their own. The speech-detected flag and the sequence counter outlive a
 * single app, so tests that expect a speech-detected event reset the flag first, and sequence ids
 * are compared with one another, not with fixed numbers.
 */
#include "test_support.h"
#include "transcription/transcription_state.h"
#include "transcription/transcription_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {

using testing::Event;
using testing::ScriptedProvider;
using testing::speech_chunk;
using testing::TestApp;
using testing::text_of;

// The returned source captures the shared pointer by value, so the provider lives as long as the
// source does, and the engine it builds works on the same object the test still holds.
EngineSource provider_source(std::shared_ptr<TranscriptionProvider> provider) {
    return [provider](AppHandle&) -> Result<TranscriptionEngine> {
        return TranscriptionEngine{provider_speech_engine(provider)};
    };
}

// Sends `chunks` on a fresh queue, closes it, runs a task to its end and returns the events.
std::vector<Event> run_task(TestApp& t, EngineSource source, std::vector<audio::AudioChunk> chunks,
                            TranscriptSink sink = {}) {
    auto [sender, receiver] = speech_pipeline::speech_segment_queue();
    // Nothing reads the queue yet, so it has to hold the whole batch, up to 20 chunks here,
    // without a consumer.
    for (auto& chunk : chunks) EXPECT_TRUE(sender.send(std::move(chunk)));
    { auto closing = std::move(sender); }
    // The block above moved the sender into a local that is already destroyed, which closes the
    // queue. That gives the task an end of input to reach; a sender still alive here would leave
    // the wait below without one.
    auto handle =
        start_transcription_task_with(t.app(), std::move(receiver), std::move(source), std::move(sink));
    // The log is copied after the wait because an earlier copy could miss the last events, and
    // several tests rely on events.back() being the completion.
    EXPECT_TRUE(handle.wait());
    return t.events().all();
}

// Ids run from 0 to n - 1 and speech_chunk derives the start time from the id, so chunks(20)
// starts at 0.0, 0.5 and so on up to 9.5 seconds.
std::vector<audio::AudioChunk> chunks(std::size_t n) {
    std::vector<audio::AudioChunk> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(speech_chunk(i));
    return out;
}

// Returns events.size() when the name is absent. That is larger than any valid index, so a check
// that one event comes before another fails if the first was not emitted.
std::size_t index_of(const std::vector<Event>& events, std::string_view name) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].name == name) return i;
    return events.size();
}

// Keeps the order of emission, so front() and back() are the earliest and latest event of that
// name. An absent name gives an empty vector, on which at(0) throws and fails the test.
std::vector<Event> named(const std::vector<Event>& events, std::string_view name) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.name == name) out.push_back(e);
    return out;
}

TEST(TranscriptionTask, TwentySegmentsLeaveInOrderThenComplete) {
    TestApp t;
    // The flag is not tied to an app, so an earlier test in the same process may have left it set,
    // and then the single speech-detected event expected below would not come.
    reset_speech_detected_flag();
    // The call number in the text ties each update to the order in which chunks reached the
    // engine. The spaces on both sides must be trimmed on the way: " segment 3 " has to arrive as
    // "segment 3".
    auto provider = std::make_shared<ScriptedProvider>([](std::size_t call, const std::vector<float>&) {
        return text_of(" segment " + std::to_string(call) + " ");
    });
    std::vector<TranscriptUpdate> handed;  // the in-process sink gets exactly what the pages get
    auto events = run_task(t, provider_source(provider), chunks(20),
                           [&handed](const TranscriptUpdate& update) { handed.push_back(update); });

    auto updates = named(events, "transcript-update");
    // Both sizes are asserted, not just expected, because the loops below index both lists up to
    // updates.size().
    ASSERT_EQ(updates.size(), 20u);
    ASSERT_EQ(handed.size(), 20u);
    for (std::size_t i = 0; i < updates.size(); ++i) EXPECT_EQ(to_json(handed[i]), updates[i].payload);
    // The counter carries on from earlier recordings in the process, so its first value is
    // unknown. If it is 5, the 20 updates must carry 5 to 24 without a gap.
    std::uint64_t first_sequence = updates[0].payload["sequence_id"];
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i].payload["text"], "segment " + std::to_string(i));
        EXPECT_EQ(updates[i].payload["sequence_id"], first_sequence + i);
        // Chunk i starts at i * 0.5 seconds, so update 3 must say 1.5.
        EXPECT_DOUBLE_EQ(updates[i].payload["audio_start_time"].get<double>(), static_cast<double>(i) * 0.5);
    }

    // speech-detected once, before the first update; every accepted chunk is followed by its progress.
    ASSERT_LT(index_of(events, "speech-detected"), index_of(events, "transcript-update"));
    // Comparing the dumped text fixes the key order and number format of the payload as well as
    // its values.
    EXPECT_EQ(named(events, "speech-detected").at(0).payload.dump(),
              R"({"message":"Speech activity detected"})");
    EXPECT_EQ(named(events, "speech-detected").size(), 1u);
    EXPECT_EQ(named(events, "transcription-progress").size(), 20u);
    EXPECT_TRUE(named(events, "transcript-chunk-loss-detected").empty());

    EXPECT_EQ(named(events, "transcription-queue-complete").at(0).payload.dump(),
              R"({"message":"20 chunks queued for processing - waiting for completion","total_chunks":20})");
    EXPECT_EQ(events.back().name, "transcription-complete");
    EXPECT_EQ(
        events.back().payload.dump(),
        R"({"chunks_completed":20,"chunks_queued":20,"message":"All transcription chunks processed successfully"})");
    // The last chunk's progress already counts that chunk: 20 of 20 gives 100 percent.
    auto last_progress = named(events, "transcription-progress").back().payload;
    EXPECT_EQ(
        last_progress.dump(),
        R"json({"chunks_completed":20,"chunks_queued":20,"message":"Worker 0 processing... (20/20)","progress_percentage":100,"worker_id":0})json");
}

TEST(TranscriptionTask, ModelUnloadedMidwayReportsTheRestAsLost) {
    TestApp t;
    // Declared before it is assigned so that the script can reach its own provider. The capture
    // has to be by reference: a copy taken while the lambda is built would still hold a null
    // pointer.
    std::shared_ptr<ScriptedProvider> provider;
    provider = std::make_shared<ScriptedProvider>([&provider](std::size_t call, const std::vector<float>&) {
        // Calls count from 0. This call still returns its text, so calls 0 to 7 give 8 updates and
        // the model is missing from the ninth chunk on.
        if (call == 7) provider->loaded = false;  // a model page unloads the model during the eighth chunk
        return text_of("words");
    });
    auto events = run_task(t, provider_source(provider), chunks(20));

    EXPECT_EQ(named(events, "transcript-update").size(), 8u);
    auto loss = named(events, "transcript-chunk-loss-detected");
    ASSERT_EQ(loss.size(), 1u);
    // Chunks that find no model still count as completed, so completion alone doesn't show the
    // loss: 20 completed, 20 - 8 = 12 lost.
    EXPECT_EQ(
        loss[0].payload.dump(),
        R"({"chunks_completed":20,"chunks_lost":12,"chunks_queued":20,"message":"Some transcript chunks may have been lost during shutdown"})");
    EXPECT_EQ(
        events.back().payload.dump(),
        R"({"chunks_completed":20,"chunks_queued":20,"message":"Transcription finished with 12 chunks lost"})");
}

TEST(TranscriptionTask, WorkerThatEndsAbnormallyLeavesItsChunksLost) {
    TestApp t;
    auto provider =
        std::make_shared<ScriptedProvider>([](std::size_t call, const std::vector<float>&) -> ChunkOutcome {
            // The exception leaves through transcribe and ends the worker on the third chunk.
            // Calls 0 and 1 were completed, so 5 - 2 = 3 chunks are lost: the one that threw and
            // two that were not tried.
            if (call == 2) throw std::runtime_error("engine crashed");
            return text_of("words");
        });
    auto events = run_task(t, provider_source(provider), chunks(5));

    auto loss = named(events, "transcript-chunk-loss-detected");
    ASSERT_EQ(loss.size(), 1u);
    EXPECT_EQ(loss[0].payload["chunks_queued"], 5);
    EXPECT_EQ(loss[0].payload["chunks_completed"], 2);
    EXPECT_EQ(loss[0].payload["chunks_lost"], 3);
    // The task must still announce its end after the worker has died, so a listener waiting for
    // the completion isn't left hanging.
    EXPECT_EQ(events.back().name, "transcription-complete");
    EXPECT_EQ(events.back().payload["message"], "Transcription finished with 3 chunks lost");
}

TEST(TranscriptionTask, EngineErrorIsTheOnlyEventAndTheQueueCloses) {
    TestApp t;
    auto [sender, receiver] = speech_pipeline::speech_segment_queue();
    // The sender stays open during this run, so the wait can end only because the engine source
    // failed, not because the queue ran out.
    auto handle = start_transcription_task_with(
        t.app(), std::move(receiver),
        [](AppHandle&) -> Result<TranscriptionEngine> { return make_error("no model"); });
    EXPECT_TRUE(handle.wait());
    EXPECT_TRUE(handle.is_finished());
    // This send has to come after the wait. Before it, the queue could still be open and accept
    // the chunk.
    EXPECT_FALSE(sender.send(speech_chunk(0)));  // the pipeline's further sends fail and it goes on

    auto events = t.events().all();
    // A failed start must not be followed by queue-complete or transcription-complete, so the log
    // holds exactly one event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "transcription-error");
    EXPECT_EQ(
        events[0].payload.dump(),
        R"({"actionable":true,"error":"no model","errorCode":"TRANSCRIPTION_ENGINE_INIT_FAILED","fallbackMessage":"Recording failed: Unable to initialize speech recognition. Please check your model settings.","i18nKey":"errors.transcriptionInitFailed"})");
    EXPECT_FALSE(current_transcription_status().is_processing);
}

TEST(TranscriptionTask, RecordingWithoutSpeech) {
    TestApp t;
    auto provider = std::make_shared<ScriptedProvider>(
        [](std::size_t, const std::vector<float>&) { return text_of("x"); });
    // The queue is closed without a single chunk. The run still has to report both end events,
    // with zero counts and the success message, and no progress event in between.
    auto events = run_task(t, provider_source(provider), {});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.dump(),
              R"({"message":"0 chunks queued for processing - waiting for completion","total_chunks":0})");
    EXPECT_EQ(
        events[1].payload.dump(),
        R"({"chunks_completed":0,"chunks_queued":0,"message":"All transcription chunks processed successfully"})");
}

// What each kind of result leaves behind. Every chunk ends its place in the completion count.
TEST(TranscriptionTask, ResultsAcceptedRejectedOrReported) {
    // Comparisons with NaN are false, so a test of the form "reject when below the threshold"
    // would let it through. The case below demands that it is rejected.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ChunkOutcome outcome;
        std::vector<std::string> events;  // of this chunk, in order
        // Lost means a chunk-loss event at the end of the run. It is separate from rejection: a
        // result below the threshold is dropped without counting as lost.
        bool lost;
    };
    // The threshold is inclusive: 0.3 is accepted and 0.29 is not, while a missing confidence
    // passes. Errors differ too: a chunk that is too short is reported but not lost, a missing
    // model is lost without warning or progress, and the last two kinds are lost with both.
    std::vector<Case> cases = {
        {"accepted",
         text_of("hello", 0.3f),
         {"speech-detected", "transcript-update", "transcription-progress"},
         false},
        {"below the provider threshold", text_of("hello", 0.29f), {"transcription-progress"}, false},
        {"confidence not a number", text_of("hello", nan), {"transcription-progress"}, false},
        {"white space only", text_of(" \t\u3000", 0.9f), {"transcription-progress"}, false},
        {"no confidence",
         text_of("hello", std::nullopt),
         {"speech-detected", "transcript-update", "transcription-progress"},
         false},
        // A provider's own errors are reported by the chunk's transcription; the worker adds nothing.
        {"too short",
         TranscriptionError{TranscriptionError::AudioTooShort{10, 1600}},
         {"transcription-error"},
         false},
        {"model gone",
         TranscriptionError{TranscriptionError::ModelNotLoaded{}},
         {"transcription-error"},
         true},
        {"engine failed",
         TranscriptionError{TranscriptionError::EngineFailed{"boom"}},
         {"transcription-error", "transcription-warning", "transcription-progress"},
         true},
        {"language",
         TranscriptionError{TranscriptionError::UnsupportedLanguage{"xx"}},
         {"transcription-error", "transcription-warning", "transcription-progress"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        // Without a reset for each case, only the first accepted case would see speech-detected,
        // and "no confidence" would fail.
        reset_speech_detected_flag();
        auto provider = std::make_shared<ScriptedProvider>(
            [&c](std::size_t, const std::vector<float>&) { return c.outcome; });
        auto events = run_task(t, provider_source(provider), chunks(1));
        // The end-of-run events are filtered out so that the expected lists describe what the one
        // chunk caused. The loss event is checked by its count instead.
        std::vector<std::string> seen;
        for (const auto& e : events)
            if (e.name != "transcription-queue-complete" && e.name != "transcription-complete" &&
                e.name != "transcript-chunk-loss-detected")
                seen.push_back(e.name);
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(named(events, "transcript-chunk-loss-detected").size(), c.lost ? 1u : 0u);
        // The count is 1 in every case, including the lost ones.
        EXPECT_EQ(events.back().payload["chunks_completed"], 1);
    }
}

TEST(TranscriptionTask, WarningCarriesTheDisplayText) {
    TestApp t;
    auto provider =
        std::make_shared<ScriptedProvider>([](std::size_t, const std::vector<float>&) -> ChunkOutcome {
            return TranscriptionError{TranscriptionError::UnsupportedLanguage{"xx"}};
        });
    auto events = run_task(t, provider_source(provider), chunks(1));
    // The payload is a bare JSON string, not an object with a message key.
    EXPECT_EQ(named(events, "transcription-warning").at(0).payload,
              Json("Language 'xx' is not supported by this provider"));
}

TEST(TranscriptionTask, UpdatePayloadOfAParakeetResult) {
    TestApp t;
    auto parakeet = std::make_shared<testing::FakeParakeet>();
    parakeet->loaded_model = "parakeet-tdt-0.6b-v3-int8";
    parakeet->text = std::string("  hello ");
    // 24000 samples at the default 16000 Hz last 1.5 seconds, so a start at 1.25 must give an end
    // at 2.75. These values are exact in binary, which lets the checks below compare their printed
    // text.
    audio::AudioChunk chunk = speech_chunk(0, 24000);
    chunk.timestamp = 1.25;
    auto events = run_task(
        t, [parakeet](AppHandle&) -> Result<TranscriptionEngine> { return TranscriptionEngine{parakeet}; },
        [&] {
            // Built with push_back because a braced list would copy the chunk instead of moving
            // it.
            std::vector<audio::AudioChunk> v;
            v.push_back(std::move(chunk));
            return v;
        }());

    auto update = named(events, "transcript-update").at(0).payload;
    std::vector<std::string> keys;
    for (auto it = update.begin(); it != update.end(); ++it) keys.push_back(it.key());
    // Comparing the keys as a list checks their order as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "timestamp", "source", "sequence_id",
                                              "chunk_start_time", "is_partial", "confidence",
                                              "audio_start_time", "audio_end_time", "duration"}));
    EXPECT_EQ(update["text"], "hello");
    EXPECT_EQ(update["source"], "Audio");
    EXPECT_EQ(update["is_partial"], false);
    // The fake returns no confidence, so 0.85 is filled in on the way to the page. The text
    // comparison would also catch a float widened to double, which prints as 0.85000002 and
    // further digits.
    EXPECT_EQ(update["confidence"].dump(), "0.85");
    EXPECT_EQ(update["chunk_start_time"].dump(), "1.25");
    EXPECT_EQ(update["audio_start_time"].dump(), "1.25");
    EXPECT_EQ(update["audio_end_time"].dump(), "2.75");
    EXPECT_EQ(update["duration"].dump(), "1.5");
    EXPECT_EQ(update["timestamp"].get<std::string>().size(), 8u);
}

TEST(TranscriptionTask, SpeechDetectedOncePerRecordingAndSequenceKeepsCounting) {
    TestApp t;
    reset_speech_detected_flag();
    auto provider = std::make_shared<ScriptedProvider>(
        [](std::size_t, const std::vector<float>&) { return text_of("hi"); });
    auto first = run_task(t, provider_source(provider), chunks(2));
    std::uint64_t last_of_first = named(first, "transcript-update").back().payload["sequence_id"];

    reset_speech_detected_flag();  // what the next recording start does
    // A new app brings an empty log, so the counts below cover the second recording alone, while
    // the sequence must go on across apps: if the first run ended at 11, this one starts at 12.
    TestApp second_app;
    auto second = run_task(second_app, provider_source(provider), chunks(2));
    EXPECT_EQ(named(second, "speech-detected").size(), 1u);
    EXPECT_LT(index_of(second, "speech-detected"), index_of(second, "transcript-update"));
    EXPECT_EQ(named(second, "transcript-update").front().payload["sequence_id"], last_of_first + 1);
}

TEST(TranscriptionTask, LiveStatusFollowsTheQueue) {
    TestApp t;
    std::mutex gate;
    // Locked before the task starts, so the first call into the engine blocks and no chunk can
    // complete until the test has looked at the live status.
    std::unique_lock hold(gate);
    auto provider = std::make_shared<ScriptedProvider>([&gate](std::size_t, const std::vector<float>&) {
        std::lock_guard wait(gate);  // the engine stalls until the test lets it go
        return text_of("hi");
    });
    auto [sender, receiver] = speech_pipeline::speech_segment_queue();
    auto handle = start_transcription_task_with(t.app(), std::move(receiver), provider_source(provider));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(speech_chunk(i)));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The status is updated while the task runs on its own, so the test polls for it. The deadline
    // turns a count that stays too low into a failed check instead of an endless loop.
    while (current_transcription_status().chunks_in_queue < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto busy = current_transcription_status();
    EXPECT_EQ(busy.chunks_in_queue, 3u);
    EXPECT_TRUE(busy.is_processing);
    EXPECT_GT(busy.last_activity_ms, 0u);

    // The gate has to open before the wait. Otherwise the worker would stay blocked in the engine
    // and the wait would not return.
    hold.unlock();
    { auto closing = std::move(sender); }
    EXPECT_TRUE(handle.wait());
    auto idle = current_transcription_status();
    EXPECT_EQ(idle.chunks_in_queue, 0u);
    EXPECT_FALSE(idle.is_processing);
}

}  // namespace
}  // namespace tavelo::transcription
