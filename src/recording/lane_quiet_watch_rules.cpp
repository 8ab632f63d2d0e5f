/*
 * Turns what one look saw into notices and a list of kept intervals. look() first records stalls
 * and unanswered device reads as spans, then works in the holes, whose cause is found from those
 * spans, then the reopened captures, and last asks each lane's detector whether it went quiet or
 * got sound back. A lane's open_interval is an index into intervals_ and marks a stretch whose end
 * is not known yet; a hole, the next change or close() ends it. Nothing here locks, so calls must
 * not overlap.
 */
#include "recording/lane_quiet_watch_rules.h"

#include <algorithm>
#include <utility>

namespace tavelo::recording {
namespace {
using audio::QuietCause;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A stall and a hole, or a kept stretch and a hole, are one event when they come this close: the clocks
// they are read on differ by the lane's offset on the timeline and by a look.
constexpr double kSameEventSeconds = 1.0;
// The other lane records when its last block came this recently.
constexpr std::chrono::seconds kRecordingLately{1};

// The tolerance applies on both sides. A stretch of 10 to 12 s matches one of 12.8 to 15 s, as
// 12.8 is within 12 + 1, but not one that starts at 13.5 s.
bool overlaps(double a_start, double a_end, double b_start, double b_end) {
    return a_start <= b_end + kSameEventSeconds && b_start <= a_end + kSameEventSeconds;
}

// Causes that leave a lane without blocks: such a stretch is a hole on the lane's timeline.
bool brings_no_blocks(std::string_view cause) {
    // These texts have to agree with what quiet_cause_name() writes into an interval, since
    // kept_for() passes that text here.
    return cause == "no_audio" || cause == "suspended" || cause == "device_gone" || cause == "server_gone" ||
           cause == "stalled";
}
}  // namespace

LaneWatchRules::LaneWatchRules(Clock::time_point start, const std::vector<DeviceType>& lanes, Options options)
    : options_(options) {
    for (auto lane : lanes)
        lanes_.push_back({lane,
                          audio::LaneQuietDetector(lane, start, options.quiet_after),
                          std::nullopt,
                          std::nullopt,
                          {},
                          {}});
}

// Null for a lane that is not watched. The pointer stays good because lanes_ is filled in the
// constructor and does not change size afterwards.
LaneWatchRules::Lane* LaneWatchRules::lane_of(DeviceType type) {
    for (auto& lane : lanes_)
        if (lane.type == type) return &lane;
    return nullptr;
}

// Only the timing starts over. A lane that was quiet keeps its notice and its open interval until
// its detector reports a change.
void LaneWatchRules::restart(Clock::time_point now) {
    for (auto& lane : lanes_) lane.detector.restart(now);
    last_look_ = now;
    last_look_stalled_ = false;
}

void LaneWatchRules::extend(std::vector<Span>& spans, bool goes_on, Span span) {
    // With {3, 6} kept and {6, 9} going on, the result is the single span {3, 9}. A run with
    // nothing kept yet begins a span.
    if (goes_on && !spans.empty()) {
        spans.back().start_seconds = std::min(spans.back().start_seconds, span.start_seconds);
        spans.back().end_seconds = std::max(spans.back().end_seconds, span.end_seconds);
    } else {
        spans.push_back(span);
    }
}

// The order of the tests decides. A stall wins over everything, then a hole without a lost device
// is a drop, and only a lost device asks whether the server was silent at the time. With a stall
// at 20 to 25 s, a hole at 25.6 to 27 s counts as stalled.
QuietCause LaneWatchRules::cause_of(const audio::LaneHole& hole) const {
    for (const auto& stall : stalls_)
        if (overlaps(hole.start_seconds, hole.end_seconds, stall.start_seconds, stall.end_seconds))
            return QuietCause::Stalled;
    if (!hole.device_lost) return QuietCause::Dropped;
    for (const auto& unanswered : unreadable_)
        if (overlaps(hole.start_seconds, hole.end_seconds, unanswered.start_seconds, unanswered.end_seconds))
            return QuietCause::ServerGone;
    return QuietCause::DeviceGone;
}

std::optional<std::size_t> LaneWatchRules::kept_for(const Lane& lane, const audio::LaneHole& hole) const {
    const std::string name(audio::recording_state::device_type_name(lane.type));
    // Newest first, so the latest matching stretch wins; the test before the decrement ends the
    // loop at once on an empty list.
    for (std::size_t i = intervals_.size(); i-- > 0;) {
        const auto& interval = intervals_[i];
        if (interval.lane != name || !brings_no_blocks(interval.cause)) continue;
        // A stretch still open has no end, so it is compared as if it ended with the hole.
        const double end = interval.end_seconds.value_or(hole.end_seconds);
        if (overlaps(interval.start_seconds, end, hole.start_seconds, hole.end_seconds)) return i;
    }
    return std::nullopt;
}

// Either corrects a stretch already kept or adds a new, closed one. Both are kept whatever their
// length; only a hole at least as long as the quiet time is also told and listed in gaps_told_.
void LaneWatchRules::take_hole(const audio::LaneHole& hole, std::vector<LaneQuietNotice>& notices) {
    Lane* lane = lane_of(hole.lane);
    if (!lane) return;
    QuietCause cause = cause_of(hole);
    if (auto kept = kept_for(*lane, hole)) {
        auto& interval = intervals_[*kept];
        interval.start_seconds = hole.start_seconds;
        interval.end_seconds = hole.end_seconds;
        // What the hole tells of its cause is more than "nothing came"; a suspended device stays the cause.
        const auto kept_cause = audio::quiet_cause_from_name(interval.cause);
        // The kept cause stays if it says more than NoAudio, or if the hole itself only says
        // Dropped. So a suspended lane stays suspended, while NoAudio gives way to Stalled,
        // ServerGone or DeviceGone.
        if (kept_cause && (*kept_cause != QuietCause::NoAudio || cause == QuietCause::Dropped))
            cause = *kept_cause;
        interval.cause = std::string(audio::quiet_cause_name(cause));
        // The hole has set the true end, so the stretch is closed here; otherwise the next change
        // or close() would overwrite that end.
        if (lane->open_interval == kept) lane->open_interval.reset();
    } else {
        intervals_.push_back({std::string(audio::recording_state::device_type_name(hole.lane)),
                              std::string(audio::quiet_cause_name(cause)), hole.start_seconds,
                              hole.end_seconds});
    }
    intervals_changed_ = true;
    if (hole.end_seconds - hole.start_seconds < seconds(options_.quiet_after)) return;
    notices.push_back({LaneQuietNotice::Kind::Gap, hole.lane, cause, lane->device_name, hole.start_seconds,
                       hole.end_seconds});
    gaps_told_.push_back(notices.back());
}

std::vector<LaneQuietNotice> LaneWatchRules::look(const Look& look) {
    std::vector<LaneQuietNotice> notices;
    // Converts a clock time into recording time by counting back from this look: at 60 s of
    // recording, something 3 s ago lies at 57 s. Times before the recording's start become 0.
    const auto seconds_at = [&](Clock::time_point when) {
        return std::max(0.0, look.recording_seconds - seconds(look.now - when));
    };
    // The first look has no earlier one to compare with and is no stall.
    const bool stalled = last_look_ && look.now - *last_look_ >= options_.stalled_after;
    if (stalled) extend(stalls_, last_look_stalled_, {seconds_at(*last_look_), look.recording_seconds});
    last_look_stalled_ = stalled;
    last_look_ = look.now;
    // One unanswered look is a span of no length; following ones stretch it, so looks at 12.0 and
    // 12.25 s give 12.0 to 12.25.
    if (look.devices_unreadable)
        extend(unreadable_, last_look_unreadable_, {look.recording_seconds, look.recording_seconds});
    last_look_unreadable_ = look.devices_unreadable;
    // Names and block times go in before the holes and reopenings, whose notices use them.
    for (const auto& seen : look.lanes)
        if (Lane* lane = lane_of(seen.lane)) {
            lane->device_name = seen.device_name;
            lane->last_block = seen.seen.last_block;
        }

    for (const auto& hole : look.holes) take_hole(hole, notices);
    for (const auto& reopened : look.reopened) {
        LaneQuietNotice returned{LaneQuietNotice::Kind::Returned, reopened.lane, QuietCause::NoAudio,
                                 reopened.device_name, look.recording_seconds};
        // True when the other lane's last block is at most one second old; a lane that has had no
        // block leaves the flag false.
        for (const auto& other : lanes_)
            if (other.type != reopened.lane && other.last_block)
                returned.other_lane_recording = look.now - *other.last_block <= kRecordingLately;
        notices.push_back(std::move(returned));
    }

    for (const auto& seen : look.lanes) {
        Lane* lane = lane_of(seen.lane);
        if (!lane) continue;
        // Right after a stall every lane's last block is as old as the stall: what it lost is told by its
        // hole, once its audio goes on.
        if (stalled) {
            // A lane with sound counts its quiet time afresh, so the stall is not taken for
            // silence. A lane already quiet is left as it is and can report its sound at the next
            // look.
            if (!lane->detector.quiet()) lane->detector.restart(look.now);
            continue;
        }
        const auto change =
            lane->detector.update({look.now, seen.seen.last_block, seen.seen.last_sound, seen.muted,
                                   seen.suspended, look.devices_unreadable, seen.device_lost});
        if (!change) continue;
        LaneQuietNotice notice{change->quiet ? LaneQuietNotice::Kind::Quiet : LaneQuietNotice::Kind::Sound,
                               lane->type, change->cause, seen.device_name, seconds_at(change->since)};
        // Either kind of change ends the open stretch, and a quiet one then opens its own, so a
        // lane has at most one open. The end is not allowed to lie before the start.
        if (lane->open_interval) {
            auto& open = intervals_[*lane->open_interval];
            open.end_seconds = std::max(open.start_seconds, notice.since_seconds);
            lane->open_interval.reset();
        }
        if (change->quiet) {
            // Taken before the push, the size is the index of the entry about to be added. An
            // index survives the vector's growth, which a pointer would not.
            lane->open_interval = intervals_.size();
            intervals_.push_back({std::string(audio::recording_state::device_type_name(lane->type)),
                                  std::string(audio::quiet_cause_name(change->cause)), notice.since_seconds,
                                  std::nullopt});
            lane->quiet = notice;
        } else {
            lane->quiet.reset();
        }
        intervals_changed_ = true;
        notices.push_back(std::move(notice));
    }
    return notices;
}

void LaneWatchRules::close(double recording_seconds) {
    for (auto& lane : lanes_) {
        if (!lane.open_interval) continue;
        auto& interval = intervals_[*lane.open_interval];
        // A figure below the start gives an empty stretch: one begun at 42 s and closed with 0.0
        // ends at 42.
        interval.end_seconds = std::max(interval.start_seconds, recording_seconds);
        lane.open_interval.reset();
        intervals_changed_ = true;
    }
}

// Read from each lane's notice, not from its open interval, because a hole can close the interval
// while the lane is still quiet.
std::vector<LaneQuietNotice> LaneWatchRules::quiet_now() const {
    std::vector<LaneQuietNotice> quiet;
    for (const auto& lane : lanes_)
        if (lane.quiet) quiet.push_back(*lane.quiet);
    return quiet;
}

}  // namespace tavelo::recording
