// The clicks of the timeline's tests read back from a microphone lane conditioned as the program conditions
// it: a first stream, the device gone for 2 s, then a stream opened again with a normaliser of its own. The
// reopened stream's first loudness reading can rest on a sliver of a click and make the next click far
// louder than any other; every whole click is still read, at its moment.

#include "tests/recording/click_reading.h"
#include "audio/recording/high_pass_filter.h"
#include "audio/recording/loudness_normalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavelo::recording::testing {
namespace {
constexpr double kRateHz = 48000;
constexpr double kClickSeconds = 0.020;
constexpr double kFirstEnds = 3.2, kSecondLasts = 3.0;

// The train from `from` to `to` seconds through the microphone's filter and a fresh normaliser, in 10 ms
// blocks, into `lane` where the capture puts it: its limiter's delay earlier.
void condition_stream(const std::vector<float>& train, double from, double to, std::vector<float>& lane) {
    audio::HighPassFilter filter(80.0f, std::uint32_t(kRateHz));
    auto normalizer = audio::LoudnessNormalizer::create(1, std::uint32_t(kRateHz));
    ASSERT_TRUE(normalizer);
    const auto begin = std::size_t(from * kRateHz), end = std::size_t(to * kRateHz);
    const std::size_t delay = normalizer->delay();
    for (std::size_t at = begin; at < end; at += 480) {
        std::vector<float> block(train.begin() + std::ptrdiff_t(at),
                                 train.begin() + std::ptrdiff_t(std::min(end, at + 480)));
        filter.process_in_place(block);
        normalizer->normalize_in_place(block);
        for (std::size_t i = 0; i < block.size(); ++i)
            if (at + i >= delay) lane[at + i - delay] = block[i];
    }
}

TEST(ClickReading, AClickAFreshNormaliserMadeLouderHidesNoOther) {
    const auto times = click_times(10);
    const auto train = click_samples(kMicHz, 10);
    // Where the second stream opens: its first loudness reading rests on the last 10 ms of a click (15 dB
    // more for the next click), on the first 3 ms of one (10 dB more for the rest of it), or on a whole one.
    for (double reopened : {5.200, 5.280, 5.300}) {
        SCOPED_TRACE(reopened);
        std::vector<float> lane(train.size(), 0.0f);
        condition_stream(train, 0, kFirstEnds, lane);
        condition_stream(train, reopened, reopened + kSecondLasts, lane);
        const Lane read = read_lane(lane, kMicHz);
        for (std::size_t k = 0; k < times.size(); ++k) {
            const bool whole = times[k] + kClickSeconds <= kFirstEnds ||
                               (times[k] >= reopened && times[k] + kClickSeconds <= reopened + kSecondLasts);
            if (!whole) continue;
            const auto at = std::find(read.clicks.begin(), read.clicks.end(), int(k));
            ASSERT_NE(at, read.clicks.end()) << "the click at " << times[k] << " s is not read";
            EXPECT_LE(std::fabs(read.errors[std::size_t(at - read.clicks.begin())]), 0.003)
                << "the click at " << times[k] << " s is off its moment";
        }
    }
}

// A lane read from a moment well into the train, as the timeline tests read what follows a gap: its first
// few clicks also fall within the match on other stretches of the train, each some tens of ms off; they are
// read at their own clicks.
TEST(ClickReading, AFewClicksWellIntoTheTrainAreReadAtTheirOwnMoments) {
    constexpr int kSeconds = 120;
    constexpr std::size_t kClicks = 6;
    const auto times = click_times(kSeconds);
    const auto train = click_samples(kMicHz, kSeconds);
    for (double from : {74.03, 89.57, 96.60, 101.04, 111.77}) {
        SCOPED_TRACE(from);
        const auto first = std::size_t(std::lower_bound(times.begin(), times.end(), from) - times.begin());
        std::vector<float> lane(train.begin(),
                                train.begin() + std::ptrdiff_t((times[first + kClicks] - 0.1) * kRateHz));
        std::fill(lane.begin(), lane.begin() + std::ptrdiff_t(from * kRateHz), 0.0f);
        const Lane read = read_lane(lane, kMicHz, from - 0.05);
        ASSERT_EQ(read.onsets.size(), kClicks);
        for (std::size_t j = 0; j < kClicks; ++j) {
            EXPECT_EQ(read.clicks[j], int(first + j)) << "the click at " << times[first + j] << " s";
            EXPECT_LE(std::fabs(read.errors[j]), 0.003) << "the click at " << times[first + j] << " s";
        }
    }
}

}  // namespace
}  // namespace tavelo::recording::testing
