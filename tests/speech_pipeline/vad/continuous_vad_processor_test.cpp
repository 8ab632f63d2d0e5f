#include "speech_pipeline/vad/continuous_vad_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vad_test_support.h"

namespace tavelo::speech_pipeline::vad {
namespace {

using ::testing::StartsWith;
using testing::stub_model;
using testing::stub_window;
using testing::stub_windows;

ContinuousVadProcessor stub_processor(uint32_t rate = 16000, const std::string& model = "stub_vad") {
    auto bytes = stub_model(model);
    auto processor = ContinuousVadProcessor::create_with_model(bytes, rate, 400);
    if (!processor) throw std::runtime_error(processor.error());
    return std::move(*processor);
}

std::vector<float> probabilities(std::initializer_list<std::pair<float, std::size_t>> runs) {
    std::vector<float> out;
    for (auto [p, n] : runs) out.insert(out.end(), n, p);
    return out;
}

TEST(ContinuousVadProcessor, SessionEndedUtteranceBecomesASegmentWithItsPaddedAudio) {
    auto processor = stub_processor();
    const auto audio = stub_windows(probabilities({{0.0f, 20}, {0.9f, 10}, {0.0f, 20}}));
    std::vector<SpeechSegment> segments;
    for (std::size_t at = 0; at < audio.size(); at += 9600) {
        auto r = processor.process_audio(
            std::span<const float>(audio).subspan(at, std::min<std::size_t>(9600, audio.size() - at)));
        ASSERT_TRUE(r) << r.error();
        for (auto& s : *r) segments.push_back(std::move(s));
    }
    auto rest = processor.flush();
    ASSERT_TRUE(rest && rest->empty());

    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start_ms, 300.0);
    EXPECT_EQ(segments[0].end_ms, 1300.0);
    EXPECT_FLOAT_EQ(segments[0].confidence, 0.9f);
    ASSERT_EQ(segments[0].samples.size(), 1000u * 16);
    EXPECT_EQ(segments[0].samples[2], 300.0f * 16 + 2);
}

TEST(ContinuousVadProcessor, FlushClosesTheOpenUtteranceFromItsOwnStart) {
    auto processor = stub_processor();
    auto audio = stub_windows(probabilities({{0.0f, 20}, {0.9f, 10}}));
    const auto last = stub_window(0.9f, 30);
    audio.insert(audio.end(), last.begin(), last.begin() + 40);  // 40 samples stay pending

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
    EXPECT_EQ(segment.end_ms, 930.0);  // all 16 kHz audio processed, the padded chunk included
    // The audio runs from the segment's start (pre-roll and first words included),
    // not from the chunk in which speech was confirmed.
    ASSERT_EQ(segment.samples.size(), (930u - 300u) * 16);
    EXPECT_EQ(segment.samples[2], 300.0f * 16 + 2);
    EXPECT_EQ(segment.samples[segment.samples.size() - 441], 30.0f * 480 + 39);
    EXPECT_EQ(segment.samples.back(), 0.0f);  // padding

    auto again = processor.flush();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(ContinuousVadProcessor, SegmentsFinishedBeforeAFailingChunkAreNotLost) {
    auto processor = stub_processor(16000, "stub_vad_faulty");
    auto audio = stub_windows(probabilities({{0.9f, 10}, {0.0f, 14}}));
    const auto bad = stub_window(0.0f, 24, /*second=*/2.0f);
    audio.insert(audio.end(), bad.begin(), bad.end());

    auto r = processor.process_audio(audio);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("VAD processing failed: "));

    auto flushed = processor.flush();
    ASSERT_TRUE(flushed) << flushed.error();
    ASSERT_EQ(flushed->size(), 1u);
    EXPECT_EQ(flushed->front().start_ms, 0.0);
    EXPECT_EQ(flushed->front().end_ms, 700.0);
    EXPECT_FLOAT_EQ(flushed->front().confidence, 0.9f);
}

TEST(ContinuousVadProcessor, EmptyAndOddSizedWindowsAreAccepted) {
    for (uint32_t rate : {16000u, 44100u, 48000u}) {
        auto processor = stub_processor(rate);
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
    EXPECT_EQ(ContinuousVadProcessor::create_with_model(stub, 48000, 399).error(),
              "Failed to create VAD session: Invalid VAD settings: pre_roll and post_roll must not exceed "
              "redemption");
    auto broken = ContinuousVadProcessor::create_with_model(garbage, 48000, 400);
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), StartsWith("Failed to create VAD session: "));
    EXPECT_GT(broken.error().size(), std::string("Failed to create VAD session: ").size());

    auto bad_state = stub_processor(16000, "stub_vad_bad_h");
    auto r = bad_state.process_audio(stub_windows({0.9f}));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("VAD processing failed: Shape mismatch for h_tensor"));
}

}  // namespace
}  // namespace tavelo::speech_pipeline::vad
