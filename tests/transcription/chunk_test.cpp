/*
 * Checks how one audio chunk becomes a transcript or an error, and how clock times and floats are
 * written for the update. A scripted provider stands in for the speech engine: it returns a fixed
 * outcome and records the calls and sample counts it gets. Each chunk test passes such a provider,
 * a made-up chunk and a test app to the same function, then compares the returned variant with the
 * events the app collected. The formatting test needs neither provider nor app.
 */
#include "test_support.h"
#include "transcription/chunk_transcription.h"
#include "transcription/transcript_update.h"

#include <gtest/gtest.h>

namespace tavelo::transcription {
namespace {

using testing::ScriptedProvider;
using testing::TestApp;
using testing::text_of;

// The provider is shared, so the test keeps its own handle and can ask for call counts after the
// engine is gone.
TranscriptionEngine engine_of(std::shared_ptr<ScriptedProvider> provider) {
    return TranscriptionEngine{provider_speech_engine(std::move(provider))};
}

TEST(ChunkTranscription, EmptyChunkIsTooShortWithoutEngineCallOrEvent) {
    TestApp t;
    auto provider = std::make_shared<ScriptedProvider>(
        [](std::size_t, const std::vector<float>&) { return text_of("x"); });
    // The message names 0 samples at both rates, so an empty chunk is refused the same way whether
    // or not it would need resampling.
    for (std::uint32_t rate : {16000u, 48000u}) {
        auto outcome =
            transcribe_chunk_with_provider(engine_of(provider), testing::speech_chunk(0, 0, rate), t.app());
        auto* error = std::get_if<TranscriptionError>(&outcome);
        ASSERT_TRUE(error);
        EXPECT_EQ(display_text(*error), "Audio too short: 0 samples (minimum 1600)");
    }
    // Checked after both rounds: neither rate may have reached the provider or raised an event.
    EXPECT_EQ(provider->calls(), 0u);
    EXPECT_TRUE(t.events().all().empty());
}

TEST(ChunkTranscription, SamplesReachTheEngineAt16kHz) {
    TestApp t;
    auto provider = std::make_shared<ScriptedProvider>(
        [](std::size_t, const std::vector<float>&) { return text_of("x"); });
    (void)transcribe_chunk_with_provider(engine_of(provider), testing::speech_chunk(0, 3200, 16000), t.app());
    (void)transcribe_chunk_with_provider(engine_of(provider), testing::speech_chunk(1, 48000, 48000),
                                         t.app());
    // 3200 samples at 16 kHz must arrive unchanged, while one second at 48 kHz, 48000 samples,
    // must shrink to about 16000.
    auto counts = provider->sample_counts();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], 3200u);
    EXPECT_NEAR(static_cast<double>(counts[1]), 16000.0, 128.0);  // the converter keeps its filter tail
}

// Runs scripted outcomes through the whole path. A result must come back trimmed and raise no
// error event; a failure must come back as an error and raise exactly one.
TEST(ChunkTranscription, ProviderResultsAndFailures) {
    struct Case {
        const char* what;
        ChunkOutcome returned;
        std::string text;            // of a result
        std::string reported_error;  // the event's "error", empty when none
    };
    // An empty `reported_error` marks a case as a success. "spaces only" is one of these: trimming
    // leaves an empty text, which is a valid transcript and not an error.
    std::vector<Case> cases = {
        {"trimmed", text_of("  hello  ", 0.55f, true), "hello", ""},
        {"unicode white space", text_of("\u00a0\u2003hi\u3000\n", 0.9f), "hi", ""},
        {"spaces only", text_of("   ", std::nullopt), "", ""},
        {"language refused", TranscriptionError{TranscriptionError::UnsupportedLanguage{"xx"}}, "",
         "Language 'xx' is not supported by this provider"},
        {"engine failure", TranscriptionError{TranscriptionError::EngineFailed{"boom"}}, "",
         "Transcription engine failed: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app for each case, so the count of error events below belongs to this case alone.
        TestApp t;
        auto provider = std::make_shared<ScriptedProvider>(
            [&c](std::size_t, const std::vector<float>&) { return c.returned; });
        auto outcome = transcribe_chunk_with_provider(engine_of(provider), testing::speech_chunk(0), t.app());
        auto errors = t.events().named("transcription-error");
        if (c.reported_error.empty()) {
            ASSERT_TRUE(std::holds_alternative<ChunkTranscript>(outcome));
            EXPECT_EQ(std::get<ChunkTranscript>(outcome).text, c.text);
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_TRUE(std::holds_alternative<TranscriptionError>(outcome));
            EXPECT_EQ(display_text(std::get<TranscriptionError>(outcome)), c.reported_error);
            ASSERT_EQ(errors.size(), 1u);
            // The event repeats the error's display text and adds a prefixed form, for example
            // "Transcription failed: Transcription engine failed: boom".
            EXPECT_EQ(errors[0].payload["error"], c.reported_error);
            EXPECT_EQ(errors[0].payload["fallbackMessage"], "Transcription failed: " + c.reported_error);
        }
    }
}

TEST(TranscriptUpdateJson, ClockTextAndFloatForms) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    struct Case {
        std::int64_t unix_seconds;
        const char* text;
    };
    // 25:59:59 is 93599 seconds; less one day of 86400 that leaves 7199, or 01:59:59. A time
    // before the epoch is held at midnight and does not wrap back to 23:59:55.
    for (const auto& c : {Case{0, "00:00:00"}, Case{9 * 3600 + 5 * 60 + 3, "09:05:03"},
                          Case{25 * 3600 + 59 * 60 + 59, "01:59:59"}, Case{-5, "00:00:00"}}) {
        EXPECT_EQ(utc_clock_text(system_clock::time_point(seconds(c.unix_seconds))), c.text)
            << c.unix_seconds;
    }
    // Widened to double, 0.85f would print as 0.8500000238418579; the short form that still
    // identifies the float is expected. A whole number keeps its ".0".
    EXPECT_EQ(float32_json(0.85f).dump(), "0.85");
    EXPECT_EQ(float32_json(0.3f).dump(), "0.3");
    EXPECT_EQ(float32_json(1.0f).dump(), "1.0");
}

}  // namespace
}  // namespace tavelo::transcription
