#include "speech_pipeline/vad/resample_to_16k.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tavelo::speech_pipeline::vad {
namespace {

TEST(ResampleTo16k, OutputLengthIsInputOverRatioTruncated) {
    struct Case {
        uint32_t rate;
        std::size_t input;
        std::size_t output;
    };
    const Case cases[] = {
        {48000, 28800, 9600},  // one pipeline window: exactly 20 chunks
        {48000, 100, 33},      // the 100th input sample is dropped
        {48000, 2, 0},        {48000, 0, 0}, {44100, 44100, 16000}, {8000, 7, 14}, {16000, 1000, 1000},
    };
    for (const auto& c : cases) {
        std::vector<float> in(c.input, 0.25f);
        EXPECT_EQ(resample_to_16k(in, c.rate).size(), c.output) << c.rate << " Hz, " << c.input << " samples";
    }
}

TEST(ResampleTo16k, SixteenKilohertzPassesThroughUntouched) {
    std::vector<float> in{0.1f, -0.7f, 0.3f, 0.9f};
    EXPECT_EQ(resample_to_16k(in, 16000), in);
}

// Five-tap means shrink to three and four taps at the edges of each call; the
// output interpolates linearly between smoothed samples.
TEST(ResampleTo16k, SmoothingUsesOnlyTheTapsThatExist) {
    const std::vector<float> in{1, 2, 4, 8, 16, 32, 64};
    auto out = resample_to_16k(in, 8000);  // ratio 0.5: every smoothed sample and every midpoint
    ASSERT_EQ(out.size(), 14u);
    const float s0 = (1 + 2 + 4) / 3.0f;
    const float s1 = (1 + 2 + 4 + 8) / 4.0f;
    const float s2 = (1 + 2 + 4 + 8 + 16) / 5.0f;
    const float s6 = (16 + 32 + 64) / 3.0f;
    EXPECT_FLOAT_EQ(out[0], s0);
    EXPECT_FLOAT_EQ(out[1], s0 + (s1 - s0) * 0.5f);
    EXPECT_FLOAT_EQ(out[2], s1);
    EXPECT_FLOAT_EQ(out[4], s2);
    EXPECT_FLOAT_EQ(out[10], (8 + 16 + 32 + 64) / 4.0f);
    EXPECT_FLOAT_EQ(out[12], s6);
    EXPECT_FLOAT_EQ(out[13], s6);  // past the last pair: the last smoothed sample as it is

    auto third = resample_to_16k(in, 48000);  // every third smoothed sample from the first
    ASSERT_EQ(third.size(), 2u);
    EXPECT_FLOAT_EQ(third[0], s0);
    EXPECT_FLOAT_EQ(third[1], (2 + 4 + 8 + 16 + 32) / 5.0f);
}

}  // namespace
}  // namespace tavelo::speech_pipeline::vad
