/*
 * Drives ContinuousVadProcessor with stub models, so a test decides which 30 ms windows count as
 * speech and can work out segment times by hand. Audio goes in through process_audio in pieces of
 * varying size, finished segments come out of those calls, and a final flush yields what is still
 * held. The checks cover segment times, confidence and samples, errors from a model run, the
 * cutting of long speech, odd input sizes and creation errors. Confidence tells how a segment
 * ended: 0.9 when the processor closed it itself, 0.8 when flush did.
 */
#include "speech_pipeline/vad/continuous_vad_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vad_test_support.h"

namespace tavelo::speech_pipeline::vad {
namespace {

using ::testing::StartsWith;
using testing::stub_model;
using testing::stub_window;
using testing::stub_windows;

// Throws on failure because gtest's ASSERT macros need a void function. The redemption of 400 ms
// is the smallest that creation accepts, as CreationFailuresExplainThemselves shows for 399.
ContinuousVadProcessor stub_processor(uint32_t rate = 16000, const std::string& model = "stub_vad") {
    auto bytes = stub_model(model);
    auto processor = ContinuousVadProcessor::create_with_model(bytes, rate, 400);
    if (!processor) throw std::runtime_error(processor.error());
    return std::move(*processor);
}

// Expands runs of (probability, window count) into one value per window: {{0.0f, 20}, {0.9f, 10}}
// gives 30 values, or 900 ms at 30 ms each.
std::vector<float> probabilities(std::initializer_list<std::pair<float, std::size_t>> runs) {
    std::vector<float> out;
    for (auto [p, n] : runs) out.insert(out.end(), n, p);
    return out;
}

// Feeds `audio` in 600 ms pieces (as the pipeline's windows become at 16 kHz), collecting the segments.
void feed(ContinuousVadProcessor& processor, const std::vector<float>& audio,
          std::vector<SpeechSegment>& segments) {
    for (std::size_t at = 0; at < audio.size(); at += 9600) {
        auto r = processor.process_audio(
            std::span<const float>(audio).subspan(at, std::min<std::size_t>(9600, audio.size() - at)));
        // A failure here leaves only this function, so callers wrap feed in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(r) << r.error();
        for (auto& s : *r) segments.push_back(std::move(s));
    }
}

TEST(ContinuousVadProcessor, SessionEndedUtteranceBecomesASegmentWithItsPaddedAudio) {
    auto processor = stub_processor();
    // Speech covers windows 20 to 29, that is 600 to 900 ms. With 300 ms of pre-roll and 400 ms of
    // post-roll the segment runs from 300 to 1300 ms. The 600 ms of trailing silence outlasts the
    // redemption, so flush finds nothing left.
    const auto audio = stub_windows(probabilities({{0.0f, 20}, {0.9f, 10}, {0.0f, 20}}));
    std::vector<SpeechSegment> segments;
    ASSERT_NO_FATAL_FAILURE(feed(processor, audio, segments));
    auto rest = processor.flush();
    ASSERT_TRUE(rest && rest->empty());

    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start_ms, 300.0);
    EXPECT_EQ(segments[0].end_ms, 1300.0);
    EXPECT_FLOAT_EQ(segments[0].confidence, 0.9f);
    ASSERT_EQ(segments[0].samples.size(), 1000u * 16);
    // From the third sample of a window on, the stub audio holds its own position in the input, so
    // this value proves that the copy starts exactly at 300 ms.
    EXPECT_EQ(segments[0].samples[2], 300.0f * 16 + 2);
}

TEST(ContinuousVadProcessor, FlushClosesTheOpenUtteranceFromItsOwnStart) {
    auto processor = stub_processor();
    auto audio = stub_windows(probabilities({{0.0f, 20}, {0.9f, 10}}));
    const auto last = stub_window(0.9f, 30);
    audio.insert(audio.end(), last.begin(), last.begin() + 40);  // 40 samples stay pending

    // Pieces of 1000 samples don't line up with the 480-sample chunks, so chunks have to be
    // assembled across calls.
    for (std::size_t at = 0; at < audio.size(); at += 1000) {
        auto r = processor.process_audio(
            std::span<const float>(audio).subspan(at, std::min<std::size_t>(1000, audio.size() - at)));
        ASSERT_TRUE(r && r->empty());
    }
    auto flushed = processor.flush();
    ASSERT_TRUE(flushed) << flushed.error();
    ASSERT_EQ(flushed->size(), 1u);
    const auto& segment = flushed->front();
    EXPECT_FLOAT_EQ(segment.confidence, 0.8f);
    EXPECT_EQ(segment.start_ms, 300.0);
    // 30 full windows plus the padded one make 31 * 30 = 930 ms.
    EXPECT_EQ(segment.end_ms, 930.0);  // all 16 kHz audio processed, the padded chunk included
    // The audio runs from the segment's start (pre-roll and first words included),
    // not from the chunk in which speech was confirmed.
    ASSERT_EQ(segment.samples.size(), (930u - 300u) * 16);
    EXPECT_EQ(segment.samples[2], 300.0f * 16 + 2);
    // The last chunk has 40 real samples and 440 of padding, so the 441st from the end is the last
    // real one, sample 39 of window 30.
    EXPECT_EQ(segment.samples[segment.samples.size() - 441], 30.0f * 480 + 39);
    EXPECT_EQ(segment.samples.back(), 0.0f);  // padding

    auto again = processor.flush();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(ContinuousVadProcessor, SegmentsFinishedBeforeAFailingChunkAreNotLost) {
    auto processor = stub_processor(16000, "stub_vad_faulty");
    // Speech ends at 300 ms and 14 silent windows (420 ms) are just enough to pass the 400 ms
    // redemption. The segment is therefore finished before window 24 makes the same call fail.
    auto audio = stub_windows(probabilities({{0.9f, 10}, {0.0f, 14}}));
    const auto bad = stub_window(0.0f, 24, /*second=*/2.0f);
    audio.insert(audio.end(), bad.begin(), bad.end());

    auto r = processor.process_audio(audio);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("VAD processing failed: "));

    auto flushed = processor.flush();
    ASSERT_TRUE(flushed) << flushed.error();
    ASSERT_EQ(flushed->size(), 1u);
    // Speech begins with the first window, so the pre-roll is cut off at 0 instead of going
    // negative.
    EXPECT_EQ(flushed->front().start_ms, 0.0);
    EXPECT_EQ(flushed->front().end_ms, 700.0);
    EXPECT_FLOAT_EQ(flushed->front().confidence, 0.9f);
}

// A voiced sound with syllables and no pause (a model that hears speech in every window), 94.5 s long, with a
// breath 1/100 as loud in one 30 ms window near the end of each 30 s, and one window of digital silence
// early on, too far from any segment's end to be chosen.
TEST(ContinuousVadProcessor, SpeechWithoutAPauseIsCutAtItsQuietestWindowWithinThirtySeconds) {
    constexpr std::size_t kRate = 16000;
    constexpr std::size_t kWindow = 480;
    const auto at_ms = [](std::size_t ms) { return ms * kRate / 1000; };
    std::vector<float> voice(at_ms(94500));
    for (std::size_t i = 0; i < voice.size(); ++i) {
        const double t = double(i) / kRate;
        // The loudness swings between 0.25 and 1.0 four times a second, so even the weakest
        // syllable trough stays well above a breath scaled by 0.01.
        const double syllables = 0.625 + 0.375 * std::sin(2 * M_PI * 4 * t);
        double sound = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            sound += std::sin(2 * M_PI * 140 * harmonic * t) / harmonic;
        voice[i] = static_cast<float>(0.1 * syllables * sound);
    }
    // Each breath lies within 30 s of the previous cut: 27000 from 0, 55500 before 57000, and
    // 81000 before 85500. All are multiples of 30 ms, so each fills exactly one window.
    for (std::size_t breath_ms : {27000u, 55500u, 81000u})
        for (std::size_t i = at_ms(breath_ms); i < at_ms(breath_ms) + kWindow; ++i) voice[i] *= 0.01f;
    std::fill_n(voice.begin() + static_cast<std::ptrdiff_t>(at_ms(10050)), kWindow, 0.0f);

    auto processor = stub_processor(kRate, "stub_vad_speech");
    std::vector<SpeechSegment> segments;
    ASSERT_NO_FATAL_FAILURE(feed(processor, voice, segments));
    auto rest = processor.flush();
    ASSERT_TRUE(rest) << rest.error();
    for (auto& segment : *rest) segments.push_back(std::move(segment));

    std::vector<std::pair<double, double>> times;
    std::vector<float> joined;
    for (const auto& segment : segments) {
        times.emplace_back(segment.start_ms, segment.end_ms);
        EXPECT_LE(segment.end_ms - segment.start_ms, 30000.0);
        EXPECT_EQ(segment.samples.size(), std::size_t(segment.end_ms - segment.start_ms) * 16);
        joined.insert(joined.end(), segment.samples.begin(), segment.samples.end());
    }
    // A cut falls at the start of the quiet window, so the breath itself opens the next segment.
    EXPECT_EQ(times, (std::vector<std::pair<double, double>>{
                         {0, 27000}, {27000, 55500}, {55500, 81000}, {81000, 94500}}));
    ASSERT_EQ(segments.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(segments[i].confidence, 0.9f);
    EXPECT_FLOAT_EQ(segments.back().confidence, 0.8f);  // still open at the flush
    // Every sample once, in order.
    EXPECT_TRUE(joined == voice);
}

TEST(ContinuousVadProcessor, EmptyAndOddSizedWindowsAreAccepted) {
    for (uint32_t rate : {16000u, 44100u, 48000u}) {
        auto processor = stub_processor(rate);
        // One processor takes all the sizes in turn, so leftovers carry over from call to call. At
        // 16 kHz they add up to 31208 samples, which is 65 chunks and 8 samples for flush to
        // handle.
        for (std::size_t size : {0u, 1u, 2u, 3u, 479u, 481u, 1441u, 28801u}) {
            auto r = processor.process_audio(std::vector<float>(size, 0.0f));
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->empty());
        }
        auto flushed = processor.flush();
        ASSERT_TRUE(flushed) << flushed.error();
        EXPECT_TRUE(flushed->empty());
    }
}

TEST(ContinuousVadProcessor, CreationFailuresExplainThemselves) {
    const auto stub = stub_model("stub_vad");
    const std::vector<unsigned char> garbage(4096, 0x5a);

    EXPECT_EQ(ContinuousVadProcessor::create_with_model(stub, 0, 400).error(),
              "Invalid input sample rate: 0Hz");
    EXPECT_EQ(ContinuousVadProcessor::create(0, 400).error(), "Invalid input sample rate: 0Hz");
    // A redemption of 399 ms is one below the 400 ms post-roll.
    EXPECT_EQ(ContinuousVadProcessor::create_with_model(stub, 48000, 399).error(),
              "Failed to create VAD session: Invalid VAD settings: pre_roll and post_roll must not exceed "
              "redemption");
    auto broken = ContinuousVadProcessor::create_with_model(garbage, 48000, 400);
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), StartsWith("Failed to create VAD session: "));
    // The message must go on after the prefix, so that the cause is reported too.
    EXPECT_GT(broken.error().size(), std::string("Failed to create VAD session: ").size());

    // This model passes creation, or stub_processor would throw; its mismatch only shows when the
    // first window is run.
    auto bad_state = stub_processor(16000, "stub_vad_bad_h");
    auto r = bad_state.process_audio(stub_windows({0.9f}));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("VAD processing failed: Shape mismatch for h_tensor"));
}

}  // namespace
}  // namespace tavelo::speech_pipeline::vad
