// The sample-processing functions of the capture: down-mix, the windowed-sinc converter, the
// microphone's high-pass filter, loudness normalisation and limiter.

#include "audio/audio_channel.h"
#include "audio/audio_error.h"
#include "audio/recording/high_pass_filter.h"
#include "audio/recording/loudness_normalizer.h"
#include "audio/recording/sinc_resampler.h"
#include "audio/resample.h"
#include "loudness_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;

namespace tavelo::audio {
namespace {

std::vector<float> tone(std::size_t n, double frequency, std::uint32_t rate, double amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

TEST(ConditioningTest, DownMixAveragesEachFrameOverTheFullChannelCount) {
    EXPECT_EQ(audio_to_mono(std::vector<float>{0.2f, 0.4f, 0.2f, 0.4f}, 2), (std::vector<float>{0.3f, 0.3f}));
    // A short last group is still divided by the full count.
    auto mono = audio_to_mono(std::vector<float>{0.3f, 0.3f, 0.3f, 0.6f}, 3);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_FLOAT_EQ(mono[0], 0.3f);
    EXPECT_FLOAT_EQ(mono[1], 0.2f);
}

TEST(ConditioningTest, TheRatioSelectsSincLengthAndInterpolation) {
    struct Case {
        std::uint32_t from;
        std::size_t sinc_len;
        SincInterpolation interpolation;
    };
    for (auto c : {Case{8000, 512, SincInterpolation::Cubic}, Case{24000, 512, SincInterpolation::Cubic},
                   Case{32000, 384, SincInterpolation::Cubic}, Case{44100, 256, SincInterpolation::Linear},
                   Case{88200, 384, SincInterpolation::Linear}, Case{96000, 512, SincInterpolation::Cubic},
                   Case{192000, 512, SincInterpolation::Cubic}}) {
        SCOPED_TRACE(c.from);
        auto p = resample_parameters(48000.0 / c.from);
        EXPECT_EQ(p.sinc_len, c.sinc_len);
        EXPECT_EQ(p.oversampling_factor, c.sinc_len);
        EXPECT_EQ(p.interpolation, c.interpolation);
        EXPECT_FLOAT_EQ(p.f_cutoff, 0.95f);
    }
}

// A tone converted block by block matches the same tone sampled at 48 kHz: right pitch, no delay, no
// seams at block edges, and about block length × ratio samples per block.
TEST(ConditioningTest, BlockwiseConversionReproducesAToneAtEveryDeviceRate) {
    for (std::uint32_t from : {8000u, 16000u, 22050u, 32000u, 44100u, 88200u, 96000u, 192000u}) {
        SCOPED_TRACE(from);
        const double ratio = 48000.0 / from;
        auto converter = SincResampler::create(ratio, 2.0, resample_parameters(ratio), 512);
        ASSERT_TRUE(converter) << converter.error();
        const std::size_t blocks = std::max<std::size_t>(40, from / 512);  // at least a second
        auto input = tone(blocks * 512, 1000.0, from, 0.5);
        std::vector<float> out;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t before = out.size();
            ASSERT_TRUE(converter->process(std::span<const float>(input).subspan(b * 512, 512), out));
            // The first block is short by the input the filter holds back.
            if (b > 0) {
                EXPECT_NEAR(double(out.size() - before), 512 * ratio, 1.0);
            }
        }
        // Output n stands for input position (n + 1) / ratio − 1.
        double worst = 0;
        for (std::size_t n = 2000; n + 2000 < out.size(); ++n) {
            const double position = (double(n) + 1) / ratio - 1;
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * position / from);
            worst = std::max(worst, std::fabs(out[n] - expected));
        }
        EXPECT_LT(worst, 2e-3);
    }
}

// Where the ratio repeats, each output point comes from one ready filter per position; it must give the
// same stream as interpolating between table rows, linear and cubic, up- and downsampling.
TEST(ConditioningTest, PerPhaseFiltersMatchRowInterpolation) {
    struct Case {
        std::uint32_t from, to;
        std::size_t phases;
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(512 * 60);
    for (float& x : input) x = noise(rng);
    for (auto c :
         {Case{44100, 48000, 160}, Case{48000, 16000, 1}, Case{8000, 48000, 6}, Case{192000, 48000, 1}}) {
        SCOPED_TRACE(c.from);
        const double ratio = double(c.to) / c.from;
        auto fast = SincResampler::create(ratio, 2.0, resample_parameters(ratio), 512, SincKernels::PerPhase);
        auto slow =
            SincResampler::create(ratio, 2.0, resample_parameters(ratio), 512, SincKernels::Interpolated);
        ASSERT_TRUE(fast && slow);
        EXPECT_EQ(fast->phase_count(), c.phases);
        EXPECT_EQ(slow->phase_count(), 0u);
        std::vector<float> a, b;
        for (std::size_t offset = 0; offset < input.size(); offset += 512) {
            std::span<const float> block(input.data() + offset, 512);
            ASSERT_TRUE(fast->process(block, a));
            ASSERT_TRUE(slow->process(block, b));
        }
        // A point exactly on a block's end may land in the next block on one path: at most one apart.
        ASSERT_LE(std::max(a.size(), b.size()) - std::min(a.size(), b.size()), 1u);
        ASSERT_GT(double(a.size()), double(input.size() - 1024) * ratio);
        for (std::size_t n = 0; n < std::min(a.size(), b.size()); ++n) ASSERT_NEAR(a[n], b[n], 2e-6) << n;
    }
    // No short period (44099 Hz repeats only every 48000 points): the interpolating walk.
    auto irregular = SincResampler::create(48000.0 / 44099, 2.0, resample_parameters(48000.0 / 44099), 512);
    ASSERT_TRUE(irregular);
    EXPECT_EQ(irregular->phase_count(), 0u);
}

TEST(ConditioningTest, ConverterRefusesBadRatiosAndBlocksOfTheWrongSize) {
    EXPECT_FALSE(SincResampler::create(0.0, 2.0, resample_parameters(1.1), 512));
    EXPECT_FALSE(
        SincResampler::create(std::numeric_limits<double>::infinity(), 2.0, resample_parameters(2), 512));
    auto converter = SincResampler::create(1.1, 2.0, resample_parameters(1.1), 512);
    ASSERT_TRUE(converter);
    std::vector<float> out, short_block(100);
    EXPECT_FALSE(converter->process(short_block, out));
}

TEST(ConditioningTest, OneShotConversionHandlesEmptyEqualAndImpossibleRates) {
    EXPECT_TRUE(resample_audio({}, 44100, 48000).empty());
    const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(resample_audio(samples, 48000, 48000), samples);
    EXPECT_EQ(resample_audio(samples, 0, 48000), samples);  // a failure gives the input back
    EXPECT_FALSE(resample(samples, 44100, 0));
    // 48 kHz → 16 kHz over one call: about a third, short by the undrained filter tail.
    auto speech = tone(48000, 300.0, 48000, 0.5);
    auto converted = resample_audio(speech, 48000, 16000);
    EXPECT_GT(converted.size(), 15800u);
    EXPECT_LE(converted.size(), 16000u);
}

TEST(ConditioningTest, HighPassFilterDecaysAConstantByAlphaPerSampleAcrossBlocks) {
    HighPassFilter filter(80.0f, 48000);
    EXPECT_NEAR(filter.alpha(), 0.9896366f, 1e-7f);
    std::vector<float> out = filter.process(std::vector<float>(100, 0.5f));
    auto more = filter.process(std::vector<float>(100, 0.5f));
    out.insert(out.end(), more.begin(), more.end());
    for (std::size_t k = 1; k <= out.size(); ++k)
        ASSERT_NEAR(out[k - 1], 0.5 * std::pow(double(filter.alpha()), double(k)), 1e-5) << k;
}

TEST(ConditioningTest, LimiterDelaysByLookaheadMinusOneAndHoldsTheCeiling) {
    auto normalizer = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(normalizer) << normalizer.error();
    std::vector<float> input(479 + 3 + 480, 0.0f);
    input[479] = 0.95f;
    input[480] = -0.95f;
    input[481] = 0.5f;
    auto out = normalizer->normalize_loudness(input);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < 479 + 479; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(out[958], 0.8912509f);
    EXPECT_FLOAT_EQ(out[959], -0.8912509f);
    EXPECT_FLOAT_EQ(out[960], 0.5f);  // gain 1.0 until the meter has a reading
}

// The meter's readings and the limiter's look-ahead carry over between calls: any split of a stream
// gives the same samples as one call, including while the limiter is holding peaks down.
TEST(ConditioningTest, NormaliserOutputDoesNotDependOnHowTheStreamIsSplit) {
    auto input = tone(48000 * 3, 220.0, 48000, 0.02);
    for (std::size_t i = 48000; i < 48000 + 4800; ++i) input[i] = i % 50 < 25 ? 0.9f : -0.9f;  // a loud burst
    auto whole = LoudnessNormalizer::create(1, 48000);
    auto split = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(whole && split);
    const auto expected = whole->normalize_loudness(input);
    std::vector<float> got;
    const std::size_t sizes[] = {1, 7, 480, 511, 512, 513, 1000, 0, 4096};
    for (std::size_t offset = 0, k = 0; offset < input.size(); ++k) {
        const std::size_t n = std::min(sizes[k % std::size(sizes)], input.size() - offset);
        auto part = split->normalize_loudness(std::span<const float>(input).subspan(offset, n));
        got.insert(got.end(), part.begin(), part.end());
        offset += n;
    }
    ASSERT_EQ(got, expected);
    EXPECT_NE(whole->gain(), 1.0f);
    EXPECT_LE(*std::max_element(expected.begin(), expected.end()), kLimiterCeiling);
}

TEST(ConditioningTest, NormaliserBringsQuietAndLoudTonesTowardsTheTarget) {
    for (double amplitude : {0.01, 0.05, 0.3}) {
        SCOPED_TRACE(amplitude);
        auto normalizer = LoudnessNormalizer::create(1, 48000);
        ASSERT_TRUE(normalizer);
        auto out = normalizer->normalize_loudness(tone(48000 * 20, 440.0, 48000, amplitude));
        std::vector<float> tail(out.end() - 48000 * 5, out.end());
        EXPECT_NEAR(integrated_loudness(tail, 48000), -23.0, 1.0);
    }
}

TEST(ConditioningTest, StreamErrorTextsSortIntoKinds) {
    struct Case {
        const char* text;
        AudioError kind;
    };
    for (auto c : {Case{"The requested device is no longer available. For example, it has been unplugged.",
                        AudioError::DeviceDisconnected},
                   Case{"Access to the PERMISSION store failed", AudioError::PermissionDenied},
                   Case{"access denied by policy", AudioError::PermissionDenied},
                   Case{"Device removed; permission revoked", AudioError::DeviceDisconnected},
                   Case{"internal channel closed", AudioError::ChannelClosed},
                   Case{"Stream FAILED to start", AudioError::StreamFailed},
                   Case{"something odd happened", AudioError::StreamFailed}}) {
        EXPECT_EQ(classify_stream_error(c.text), c.kind) << c.text;
    }
    EXPECT_EQ(classify_send_error("Failed to send audio chunk"), AudioError::ProcessingFailed);
    EXPECT_EQ(classify_send_error("channel closed"), AudioError::ChannelClosed);
    EXPECT_EQ(classify_send_error("queue full"), AudioError::BufferOverflow);
}

TEST(ConditioningTest, ErrorKindsSortWithoutReadingTheText) {
    // The text alone would give StreamFailed or ProcessingFailed: the kind decides.
    struct Case {
        ErrorKind kind;
        AudioError stream;
        AudioError send;
    };
    for (auto c : {Case{ErrorKind::Closed, AudioError::ChannelClosed, AudioError::ChannelClosed},
                   Case{ErrorKind::Full, AudioError::StreamFailed, AudioError::BufferOverflow},
                   Case{ErrorKind::DeviceGone, AudioError::DeviceDisconnected, AudioError::ProcessingFailed},
                   Case{ErrorKind::Other, AudioError::StreamFailed, AudioError::ProcessingFailed}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(classify_stream_error(make_error(c.kind, "stream failed")), c.stream);
        EXPECT_EQ(classify_send_error(c.kind), c.send);
    }
    auto sender = unbounded_audio_channel().first;  // the receiver is gone at once
    auto sent = sender.send(AudioChunk{});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "channel closed");
    EXPECT_EQ(sent.error_kind(), ErrorKind::Closed);
}

}  // namespace
}  // namespace tavelo::audio
