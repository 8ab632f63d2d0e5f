#pragma once

// What the lane-quiet watch tells and keeps, look by look: a lane gone quiet and its sound back
// (audio/lane_quiet.h); a stretch a lane holds no captured audio for, with its cause and its true bounds
// from the lane's timeline (audio/lane_activity.h), told when longer than the quiet time; a capture that
// opened itself again on the output of now. A stretch the watch already keeps for a lane that brought no
// blocks takes the bounds of the hole it turned out to be, so each loss is kept once. Pure: fed what one
// look saw, so every rule can be tried in a table.

#include "audio/lane_activity.h"
#include "audio/lane_quiet.h"
#include "meeting_files/meeting_files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::recording {

struct LaneQuietNotice {
    // Quiet: since when; Sound: back at `since_seconds`; Gap: a hole from `since_seconds` to
    // `end_seconds`, told after it; Returned: the lane records again, on `device_name`.
    enum class Kind : std::uint8_t { Quiet, Sound, Gap, Returned };
    Kind kind = Kind::Quiet;
    audio::recording_state::DeviceType lane = audio::recording_state::DeviceType::Microphone;
    audio::QuietCause cause = audio::QuietCause::Silent;
    std::string device_name;
    double since_seconds = 0;  // of the recording
    double end_seconds = 0;
    bool other_lane_recording = false;
};

class LaneWatchRules {
public:
    using Clock = std::chrono::steady_clock;
    using DeviceType = audio::recording_state::DeviceType;

    struct LaneSeen {
        DeviceType lane = DeviceType::Microphone;
        std::string device_name;
        audio::LaneActivity::Seen seen;
        bool muted = false;        // the device, as last read
        bool suspended = false;    // the device, as last read
        bool device_lost = false;  // its capture lost its device and has opened none since
    };
    struct Look {
        Clock::time_point now;
        double recording_seconds = 0;     // the recording's active time at `now`
        bool devices_unreadable = false;  // the sound server did not answer the last device read
        std::vector<LaneSeen> lanes;
        std::vector<audio::LaneHole> holes;
        std::vector<audio::LaneReopened> reopened;
    };
    struct Options {
        std::chrono::milliseconds quiet_after = audio::kQuietAfter;
        // Looks this far apart mean the program stood still in between (a stopped process, a busy machine).
        std::chrono::milliseconds stalled_after{2000};
    };

    LaneWatchRules(Clock::time_point start, const std::vector<DeviceType>& lanes, Options options);
    LaneWatchRules(Clock::time_point start, const std::vector<DeviceType>& lanes)
        : LaneWatchRules(start, lanes, Options{}) {}

    std::vector<LaneQuietNotice> look(const Look& look);
    // After a pause: the quiet time counts afresh from `now`, and the time paused is no stall.
    void restart(Clock::time_point now);
    // The recording ended at `recording_seconds`: what is still open ends there.
    void close(double recording_seconds);

    const std::vector<meeting_files::QuietInterval>& intervals() const { return intervals_; }
    // Whether the intervals changed since the last call.
    bool take_intervals_changed() { return std::exchange(intervals_changed_, false); }
    // The lanes quiet now, each with the notice it was given.
    std::vector<LaneQuietNotice> quiet_now() const;
    // How many stretches of stalls and of an unanswered server it keeps: one per run of looks.
    std::size_t kept_stretches() const { return stalls_.size() + unreadable_.size(); }
    // Every stretch told so far, oldest first.
    const std::vector<LaneQuietNotice>& gaps_told() const { return gaps_told_; }

private:
    struct Lane {
        DeviceType type;
        audio::LaneQuietDetector detector;
        std::optional<std::size_t> open_interval;  // in intervals_
        std::optional<LaneQuietNotice> quiet;      // the notice given, while quiet
        std::string device_name;
        std::optional<Clock::time_point> last_block;
    };
    struct Span {
        double start_seconds;
        double end_seconds;
    };

    Lane* lane_of(DeviceType type);
    // A run that goes on takes `span` into its stretch; another begins one.
    static void extend(std::vector<Span>& spans, bool goes_on, Span span);
    void take_hole(const audio::LaneHole& hole, std::vector<LaneQuietNotice>& notices);
    audio::QuietCause cause_of(const audio::LaneHole& hole) const;
    std::optional<std::size_t> kept_for(const Lane& lane, const audio::LaneHole& hole) const;

    Options options_;
    std::vector<Lane> lanes_;
    std::vector<meeting_files::QuietInterval> intervals_;
    std::vector<LaneQuietNotice> gaps_told_;
    bool intervals_changed_ = false;
    std::optional<Clock::time_point> last_look_;
    // In seconds of the recording; looks one after another that stalled, or found the server not answering,
    // extend one stretch, so a long recording with a dead server keeps a few.
    std::vector<Span> stalls_;
    std::vector<Span> unreadable_;
    bool last_look_stalled_ = false;
    bool last_look_unreadable_ = false;
};

}  // namespace tavelo::recording
