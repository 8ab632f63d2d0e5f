// A lane's quiet rules look by look: muted, suspended, no blocks, digital silence, each for five seconds,
// and sound back; a device gone is never silence; and which blocks count as sound, and where a lane's
// timeline holds a hole its device's loss left.

#include "audio/lane_quiet.h"
#include "audio/lane_activity.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using Clock = LaneQuietDetector::Clock;

// One look: at `at` ms, the last block and the last sound (ms, or none), the device's flags, and the
// notice it gives (none, quiet with a cause since `since` ms, or sound back at `since` ms).
struct Look {
    int at;
    std::optional<int> block, sound;
    bool muted, suspended;
    std::optional<bool> quiet;  // empty: no notice
    QuietCause cause;
    int since;
    bool lost = false;  // the lane's capture lost its device
};
enum Flag : std::uint8_t { kNone, kMuted, kSuspended, kLost };

Look none(int at, std::optional<int> block, std::optional<int> sound, Flag flag = kNone) {
    return {at, block,        sound, flag == kMuted, flag == kSuspended, std::nullopt, QuietCause::Silent,
            0,  flag == kLost};
}
Look quiet(int at, std::optional<int> block, std::optional<int> sound, Flag flag, QuietCause cause,
           int since) {
    return {at, block, sound, flag == kMuted, flag == kSuspended, true, cause, since, flag == kLost};
}
Look back(int at, int block, int sound, int since) {
    return {at, block, sound, false, false, false, QuietCause::Silent, since};
}

struct Story {
    const char* name;
    std::vector<Look> looks;
};

void PrintTo(const Story& story, std::ostream* os) { *os << story.name; }

class LaneQuietRules : public ::testing::TestWithParam<Story> {};

TEST_P(LaneQuietRules, GiveTheirNotices) {
    const auto t0 = Clock::time_point(10000s);
    auto at = [&](std::optional<int> ms) -> std::optional<Clock::time_point> {
        if (!ms) return std::nullopt;
        return t0 + std::chrono::milliseconds(*ms);
    };
    LaneQuietDetector detector(recording_state::DeviceType::Microphone, t0);
    for (const auto& look : GetParam().looks) {
        SCOPED_TRACE(look.at);
        auto change = detector.update(
            {*at(look.at), at(look.block), at(look.sound), look.muted, look.suspended, false, look.lost});
        ASSERT_EQ(change.has_value(), look.quiet.has_value());
        if (!change) continue;
        EXPECT_EQ(change->quiet, *look.quiet);
        if (change->quiet) {
            EXPECT_EQ(quiet_cause_name(change->cause), quiet_cause_name(look.cause));
        }
        EXPECT_EQ(change->since, *at(look.since));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stories, LaneQuietRules,
    ::testing::Values(
        Story{"SoundThroughout", {none(1000, 1000, 1000), none(6000, 6000, 6000), none(20000, 20000, 19990)}},
        Story{"MutedThenBack",
              {none(1000, 1000, 1000), none(3000, 3000, 1000, kMuted), none(5900, 5900, 1000, kMuted),
               quiet(6000, 6000, 1000, kMuted, QuietCause::Muted, 1000), none(60000, 60000, 1000, kMuted),
               back(61000, 61000, 60500, 60500)}},
        // A lane muted before the recording started is quiet from its start.
        Story{"MutedAtTheStart",
              {none(250, 250, {}, kMuted), none(4750, 4750, {}, kMuted),
               quiet(5000, 5000, {}, kMuted, QuietCause::Muted, 0)}},
        Story{
            "SuspendedGivesNoBlocks",
            {none(2000, 2000, 2000), none(3000, 2000, 2000, kSuspended),
             quiet(7000, 2000, 2000, kSuspended, QuietCause::Suspended, 2000), back(9000, 8900, 8900, 8900)}},
        // The resumed source brings its first blocks a moment later: still the one notice until then.
        Story{"ResumedWaitsForItsSound",
              {none(2000, 2000, 2000), quiet(7000, 2000, 2000, kSuspended, QuietCause::Suspended, 2000),
               none(8000, 2000, 2000), none(8400, 2000, 2000), back(8600, 8600, 8600, 8600)}},
        Story{"ResumedButNothingComes",
              {none(2000, 2000, 2000), quiet(7000, 2000, 2000, kSuspended, QuietCause::Suspended, 2000),
               none(8000, 2000, 2000), none(12900, 2000, 2000),
               quiet(13000, 2000, 2000, kNone, QuietCause::NoAudio, 13000)}},
        Story{"NoBlocks",
              {none(1000, 1000, 1000), quiet(6000, 1000, 1000, kNone, QuietCause::NoAudio, 1000)}},
        Story{"DigitalSilenceThenItsCauseBecomesMute",
              {none(1000, 1000, 1000), quiet(6000, 6000, 1000, kNone, QuietCause::Silent, 1000),
               quiet(7000, 7000, 1000, kMuted, QuietCause::Muted, 7000),
               // Sound while the device still reads as muted waits for the flag.
               none(8000, 8000, 7900, kMuted), back(9000, 9000, 8900, 8900)}},
        Story{"SilenceShorterThanFiveSeconds",
              {none(1000, 1000, 1000), none(5900, 5900, 1000), none(6000, 6000, 5950)}},
        // The device went away a while after the last sound: no audio, not silence, whatever the age of
        // its last block; and as soon as its capture says so.
        Story{"ADeviceGoneIsNoSilence",
              {none(1000, 1000, 1000), none(3500, 3500, 1000), none(5000, 3500, 1000),
               quiet(6000, 3500, 1000, kNone, QuietCause::NoAudio, 1000)}},
        Story{"ADeviceLostWithAFreshBlockIsNoSilence",
              {none(1000, 1000, 1000), none(5700, 5700, 1000, kLost),
               quiet(6000, 5700, 1000, kLost, QuietCause::NoAudio, 1000)}},
        // A headset's flip that took the microphone away for 5.1 s: its first blocks back come before the
        // next sound, and the time without blocks is no silence.
        Story{"BackFromFiveSecondsAwayIsNoSilence",
              {none(1000, 1000, 1000), none(1200, 1200, 1000), none(3000, 1200, 1000), none(6100, 6100, 1000),
               none(6250, 6250, 1000), none(6500, 6500, 6450)}},
        // Back, but silent: the notice of no audio stands until its blocks have been silent for five
        // seconds.
        Story{"SilentAfterItsReturn",
              {none(1000, 1000, 1000), quiet(6000, 1200, 1000, kNone, QuietCause::NoAudio, 1000),
               none(8000, 8000, 1000), none(12900, 12900, 1000),
               quiet(13000, 13000, 1000, kNone, QuietCause::Silent, 8000)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaneQuietRules, APauseStartsTheQuietTimeAfresh) {
    const auto t0 = Clock::time_point(10000s);
    LaneQuietDetector detector(recording_state::DeviceType::Microphone, t0);
    EXPECT_FALSE(detector.update({t0 + 4s, t0 + 4s, t0 + 1s}));
    detector.restart(t0 + 30s);
    EXPECT_FALSE(detector.update({t0 + 34s, t0 + 34s, t0 + 1s}));
    auto change = detector.update({t0 + 35s, t0 + 35s, t0 + 1s});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->since, t0 + 30s);
}

TEST(LaneActivity, CountsOnlyBlocksAboveDigitalSilenceAsSound) {
    LaneActivity activity;
    const auto t0 = Clock::time_point(5000s);
    using recording_state::DeviceType;
    const std::vector<float> zeros(480, 0.0f);
    const std::vector<float> dust(480, kDigitalSilencePeak / 2);
    std::vector<float> click(480, 0.0f);
    click[200] = -0.01f;
    EXPECT_FALSE(activity.seen(DeviceType::Microphone).last_block);
    activity.note_block(DeviceType::Microphone, click, t0);
    activity.note_block(DeviceType::Microphone, zeros, t0 + 1s);
    activity.note_block(DeviceType::Microphone, dust, t0 + 2s);
    activity.note_block(DeviceType::System, click, t0 + 3s);
    EXPECT_EQ(activity.seen(DeviceType::Microphone).last_block, t0 + 2s);
    EXPECT_EQ(activity.seen(DeviceType::Microphone).last_sound, t0);
    EXPECT_EQ(activity.seen(DeviceType::System).last_sound, t0 + 3s);
}

// The microphone's device goes away; its capture still hands on what it held (its limiter's tail, drained
// as its stream is closed for the reopen), over what the lane has; then the reopened stream's audio: the
// hole between is the device's loss, not audio the server dropped.
TEST(LaneActivity, AHoleAfterALossIsTheLossWhatEverTheLostCaptureStillHandedOn) {
    using recording_state::DeviceType;
    LaneActivity activity;
    activity.note_placed(DeviceType::Microphone, 0.0, 3.0);
    activity.note_lost(DeviceType::Microphone);
    activity.note_placed(DeviceType::Microphone, 2.99, 3.0);
    activity.note_opened(DeviceType::Microphone);
    activity.note_placed(DeviceType::Microphone, 8.1, 8.2);
    activity.note_placed(DeviceType::Microphone, 9.0, 9.1);  // audio the server dropped, later
    const auto holes = activity.take_holes();
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_DOUBLE_EQ(holes[0].start_seconds, 3.0);
    EXPECT_DOUBLE_EQ(holes[0].end_seconds, 8.1);
    EXPECT_TRUE(holes[0].device_lost);
    EXPECT_FALSE(holes[1].device_lost);
}

}  // namespace
}  // namespace tavelo::audio
