// What the lane watch tells and keeps, look by look, on each lane: digital silence (a fault only on the
// microphone), a muted or suspended device, a device gone and back, the sound server gone, the program
// stalled, audio the server dropped, a capture that opened itself again on a headset's other profile, and a
// pause. The other lane carries sound throughout.

#include "recording/lane_quiet_watch_rules.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording {
namespace {
using namespace std::chrono_literals;
using audio::recording_state::DeviceType;
using Clock = LaneWatchRules::Clock;

enum Flag : std::uint8_t { kNone, kMuted, kSuspended };

// One look at `at` ms of the recording: the lane's last block and last sound (ms, or none), its device's
// flags, what came since the look before, and the notices it gives ("Quiet silent 1.00", "Sound 9.00",
// "Gap stalled 18.00-40.00", "Returned Hall, other lane recording").
struct Step {
    int at;
    std::optional<int> block, sound;
    Flag flag = kNone;
    std::vector<std::string> told;
    std::optional<audio::LaneHole> hole;
    std::optional<std::string> reopened_on;
    bool unreadable = false;
    bool restart = false;  // the recording was paused until now
};

Step at(int ms, std::optional<int> block, std::optional<int> sound, std::vector<std::string> told = {},
        Flag flag = kNone) {
    Step step{};
    step.at = ms;
    step.block = block;
    step.sound = sound;
    step.flag = flag;
    step.told = std::move(told);
    return step;
}
Step with_hole(Step step, double start, double end, bool lost) {
    step.hole = audio::LaneHole{DeviceType::Microphone, start, end, lost};
    return step;
}
Step reopened(Step step, std::string device) {
    step.reopened_on = std::move(device);
    return step;
}
Step unreadable(Step step) {
    step.unreadable = true;
    return step;
}
Step after_pause(Step step) {
    step.restart = true;
    return step;
}

struct Story {
    const char* name;
    DeviceType lane;
    std::vector<Step> steps;
    std::vector<std::string> kept;  // the intervals at the end: "silent 1.00-9.00"
    // The looks of most stories are seconds apart, where the watch looks four times a second: only the
    // stories about a stall count such a distance as one.
    bool looks_are_dense = false;
};

void PrintTo(const Story& story, std::ostream* os) { *os << story.name; }

std::string told(const LaneQuietNotice& notice) {
    const auto cause = audio::quiet_cause_name(notice.cause);
    switch (notice.kind) {
        case LaneQuietNotice::Kind::Quiet: return fmt::format("Quiet {} {:.2f}", cause, notice.since_seconds);
        case LaneQuietNotice::Kind::Sound: return fmt::format("Sound {:.2f}", notice.since_seconds);
        case LaneQuietNotice::Kind::Gap:
            return fmt::format("Gap {} {:.2f}-{:.2f}", cause, notice.since_seconds, notice.end_seconds);
        case LaneQuietNotice::Kind::Returned:
            return fmt::format("Returned {}{}", notice.device_name,
                               notice.other_lane_recording ? ", other lane recording" : "");
    }
    return "?";
}

class LaneWatchStories : public ::testing::TestWithParam<Story> {};

TEST_P(LaneWatchStories, TellAndKeepWhatTheLaneHeld) {
    const auto& story = GetParam();
    const auto other = story.lane == DeviceType::Microphone ? DeviceType::System : DeviceType::Microphone;
    const auto t0 = Clock::time_point(10000s);
    auto time = [&](std::optional<int> ms) -> std::optional<Clock::time_point> {
        if (!ms) return std::nullopt;
        return t0 + std::chrono::milliseconds(*ms);
    };
    LaneWatchRules::Options options;
    if (!story.looks_are_dense) options.stalled_after = 1h;
    LaneWatchRules rules(t0, {DeviceType::Microphone, DeviceType::System}, options);
    std::vector<std::string> quiet_now;
    std::vector<std::string> gaps;
    for (const auto& step : story.steps) {
        SCOPED_TRACE(step.at);
        const auto now = *time(step.at);
        if (step.restart) rules.restart(now);
        LaneWatchRules::Look look;
        look.now = now;
        look.recording_seconds = step.at / 1000.0;
        look.devices_unreadable = step.unreadable;
        look.lanes.push_back({story.lane,
                              "Hall",
                              {time(step.block), time(step.sound)},
                              step.flag == kMuted,
                              step.flag == kSuspended});
        look.lanes.push_back({other, "Other", {now, now}});
        if (step.hole) {
            look.holes.push_back(*step.hole);
            look.holes.back().lane = story.lane;
        }
        if (step.reopened_on) look.reopened.push_back({story.lane, *step.reopened_on});
        std::vector<std::string> notices;
        for (const auto& notice : rules.look(look)) {
            EXPECT_EQ(notice.lane, story.lane) << told(notice);
            notices.push_back(told(notice));
        }
        EXPECT_EQ(notices, step.told);
        // What a page mounted now shows: the lane's quiet notice while it lasts, and every stretch told so
        // far.
        for (const auto& notice : notices) {
            if (notice.starts_with("Quiet")) quiet_now = {notice};
            if (notice.starts_with("Sound")) quiet_now.clear();
            if (notice.starts_with("Gap")) gaps.push_back(notice);
        }
        std::vector<std::string> shown;
        for (const auto& quiet : rules.quiet_now()) shown.push_back(told(quiet));
        EXPECT_EQ(shown, quiet_now);
        std::vector<std::string> lost;
        for (const auto& gap : rules.gaps_told()) lost.push_back(told(gap));
        EXPECT_EQ(lost, gaps);
    }
    rules.close(story.steps.back().at / 1000.0);
    std::vector<std::string> kept;
    for (const auto& interval : rules.intervals()) {
        EXPECT_EQ(interval.lane, audio::recording_state::device_type_name(story.lane));
        kept.push_back(fmt::format("{} {:.2f}-{:.2f}", interval.cause, interval.start_seconds,
                                   interval.end_seconds.value_or(-1)));
    }
    EXPECT_EQ(kept, story.kept);
}

constexpr auto kMic = DeviceType::Microphone;
constexpr auto kSystem = DeviceType::System;

INSTANTIATE_TEST_SUITE_P(
    Lanes, LaneWatchStories,
    ::testing::Values(
        // A speaker output nobody plays on: blocks of digital silence for a minute, nothing to tell.
        Story{"SystemDigitalSilence",
              kSystem,
              {at(1000, 1000, {}), at(6000, 6000, {}), at(30000, 30000, {}), at(60000, 60000, {})},
              {}},
        // On the microphone it is a muted or broken input, told until it hears something.
        Story{"MicrophoneDigitalSilence",
              kMic,
              {at(1000, 1000, 1000), at(5900, 5900, 1000), at(6000, 6000, 1000, {"Quiet silent 1.00"}),
               at(9000, 9000, 8900, {"Sound 8.90"})},
              {"silent 1.00-8.90"}},
        Story{"MicrophoneMuted",
              kMic,
              {at(1000, 1000, 1000), at(2000, 2000, 1000, {}, kMuted),
               at(7000, 7000, 1000, {"Quiet muted 1.00"}, kMuted), at(9000, 9000, 8900, {"Sound 8.90"})},
              {"muted 1.00-8.90"}},
        // A muted output still brings its blocks, all silent: back with the first block once unmuted.
        Story{"SystemMuted",
              kSystem,
              {at(1000, 1000, {}), at(2000, 2000, {}, {}, kMuted),
               at(7000, 7000, {}, {"Quiet muted 2.00"}, kMuted), at(9000, 9000, {}, {"Sound 9.00"})},
              {"muted 2.00-9.00"}},
        // A suspended device brings no blocks; when it resumes its hole takes the stretch's true bounds.
        Story{"MicrophoneSuspended",
              kMic,
              {at(2000, 2000, 2000), at(3000, 2000, 2000, {}, kSuspended),
               at(7000, 2000, 2000, {"Quiet suspended 2.00"}, kSuspended),
               with_hole(at(10000, 10000, 10000, {"Gap suspended 2.05-9.95", "Sound 10.00"}), 2.05, 9.95,
                         false)},
              {"suspended 2.05-9.95"}},
        Story{
            "SystemSuspended",
            kSystem,
            {at(2000, 2000, {}), at(3000, 2000, {}, {}, kSuspended),
             at(7000, 2000, {}, {"Quiet suspended 2.00"}, kSuspended),
             with_hole(at(10000, 10000, {}, {"Gap suspended 2.05-9.95", "Sound 10.00"}), 2.05, 9.95, false)},
            {"suspended 2.05-9.95"}},
        // The device goes away: nothing comes, told after five seconds; it comes back and the hole says
        // how long the lane held nothing, and why.
        Story{"MicrophoneDeviceGoneAndBack",
              kMic,
              {at(3000, 3000, 3000), at(8000, 3000, 3000, {"Quiet no_audio 3.00"}),
               with_hole(at(12000, 12000, 12000, {"Gap device_gone 3.02-11.90", "Sound 12.00"}), 3.02, 11.9,
                         true)},
              {"device_gone 3.02-11.90"}},
        Story{"SystemDeviceGoneUntilTheStop",
              kSystem,
              {at(3000, 3000, {}), at(8000, 3000, {}, {"Quiet no_audio 3.00"}), at(20000, 3000, {})},
              {"no_audio 3.00-20.00"}},
        // The sound server went away: the device reads fail meanwhile, and the lane is quiet for its sake.
        Story{"SystemServerGone",
              kSystem,
              {at(3000, 3000, {}), unreadable(at(5000, 3000, {})),
               unreadable(at(8000, 3000, {}, {"Quiet server_gone 3.00"})),
               with_hole(at(11000, 11000, {}, {"Gap server_gone 3.02-10.90", "Sound 11.00"}), 3.02, 10.9,
                         true)},
              {"server_gone 3.02-10.90"}},
        Story{
            "MicrophoneServerGoneForGood",
            kMic,
            {at(3000, 3000, 3000), unreadable(at(4000, 3000, 3000)),
             unreadable(at(8000, 3000, 3000, {"Quiet server_gone 3.00"})), unreadable(at(20000, 3000, 3000))},
            {"server_gone 3.00-20.00"}},
        // The program stood still 30 s: nothing is told meanwhile (no lane is quiet for it); what the
        // lane lost is told once its audio goes on, after the fact.
        Story{"SystemStalled",
              kSystem,
              {at(9750, 9750, {}), at(10000, 10000, {}), at(40000, 10000, {}), at(40250, 40250, {}),
               with_hole(at(40500, 40500, {}, {"Gap stalled 18.00-40.00"}), 18.0, 40.0, false)},
              {"stalled 18.00-40.00"},
              true},
        Story{"MicrophoneStalledWithoutLoss",
              kMic,
              {at(10000, 10000, 10000), at(40000, 10000, 10000), at(40250, 40250, 40250),
               at(46000, 46000, 46000)},
              {},
              true},
        // The server dropped audio it could not hand over: kept, too short to tell.
        Story{"SystemOverrun",
              kSystem,
              {at(20000, 20000, {}), with_hole(at(20250, 20250, {}), 19.70, 19.95, false)},
              {"dropped 19.70-19.95"}},
        // A headset flips to its other profile under the same name: the capture opens itself again on it,
        // which is told once; the short hole is kept.
        Story{"SystemFlippedProfile",
              kSystem,
              {at(6000, 6000, {}),
               reopened(with_hole(at(7500, 7500, {}, {"Returned Hall, other lane recording"}), 6.03, 7.40,
                                  true),
                        "Hall")},
              {"device_gone 6.03-7.40"}},
        // A long pause is no stall, and the quiet time counts afresh after it.
        Story{
            "MicrophonePausedLong",
            kMic,
            {at(1000, 1000, 1000), after_pause(at(40000, 1000, 1000)), at(41500, 41500, 1000),
             at(43000, 43000, 1000), at(44500, 44500, 1000), at(45000, 45000, 1000, {"Quiet silent 40.00"})},
            {"silent 40.00-45.00"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// An hour in which the sound server is gone after 3 s: for half an hour the looks come four times a second,
// then each waits 3 s on the server that does not answer (a stall each). The lane is told quiet once, for
// the server's sake; when the server is back its hole is told and kept as one stretch; and the rules keep
// one stretch per run of looks, not one per look.
TEST(LaneWatchRules, AnHourWithoutTheServerKeepsOneStretchPerRun) {
    const auto t0 = Clock::time_point(10000s);
    LaneWatchRules rules(t0, {DeviceType::System});
    std::vector<std::string> told;
    auto look_at = [&](int ms, bool unreadable, std::vector<audio::LaneHole> holes = {}) {
        LaneWatchRules::Look look;
        look.now = t0 + std::chrono::milliseconds(ms);
        look.recording_seconds = ms / 1000.0;
        look.devices_unreadable = unreadable;
        const bool server_back = !unreadable && (ms <= 3000 || ms >= 3600000);
        const auto block = server_back ? look.now : t0 + 3000ms;
        look.lanes.push_back({DeviceType::System, "Speakers", {block, block}});
        look.holes = std::move(holes);
        for (const auto& notice : rules.look(look)) told.push_back(::tavelo::recording::told(notice));
    };
    int ms = 0;
    for (; ms <= 3000; ms += 250) look_at(ms, false);
    for (; ms < 1800000; ms += 250) look_at(ms, true);
    for (; ms < 3600000; ms += 3000) look_at(ms, true);
    EXPECT_LE(rules.kept_stretches(), 2u);
    look_at(ms, false, {{DeviceType::System, 3.02, ms / 1000.0 - 0.1, true}});
    look_at(ms + 250, false);  // the first look after the stall; this one hears the sound
    rules.close(ms / 1000.0 + 1);
    EXPECT_LE(rules.kept_stretches(), 2u);
    EXPECT_EQ(told, (std::vector<std::string>{"Quiet server_gone 3.00", "Gap server_gone 3.02-3599.90",
                                              "Sound 3600.25"}));
    ASSERT_EQ(rules.intervals().size(), 1u);
    const auto& kept = rules.intervals()[0];
    EXPECT_EQ(fmt::format("{} {} {:.2f}-{:.2f}", kept.lane, kept.cause, kept.start_seconds,
                          kept.end_seconds.value_or(-1)),
              "System server_gone 3.02-3599.90");
}

}  // namespace
}  // namespace tavelo::recording
