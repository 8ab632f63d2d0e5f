#include "audio/lane_quiet.h"

#include <algorithm>

namespace tavelo::audio {

std::string_view quiet_cause_name(QuietCause cause) {
    switch (cause) {
        case QuietCause::Muted: return "muted";
        case QuietCause::Suspended: return "suspended";
        case QuietCause::NoAudio: return "no_audio";
        case QuietCause::Silent: return "silent";
        case QuietCause::DeviceGone: return "device_gone";
        case QuietCause::ServerGone: return "server_gone";
        case QuietCause::Stalled: return "stalled";
        case QuietCause::Dropped: return "dropped";
    }
    return "silent";
}

std::optional<QuietCause> quiet_cause_from_name(std::string_view name) {
    for (auto cause :
         {QuietCause::Muted, QuietCause::Suspended, QuietCause::NoAudio, QuietCause::Silent,
          QuietCause::DeviceGone, QuietCause::ServerGone, QuietCause::Stalled, QuietCause::Dropped})
        if (quiet_cause_name(cause) == name) return cause;
    return std::nullopt;
}

// A pause keeps the lane's blocks out: none came during it, and none is missing.
LaneQuietDetector::Clock::time_point LaneQuietDetector::last_block(const Signals& signals) const {
    return signals.last_block ? std::max(*signals.last_block, watching_since_) : watching_since_;
}

bool LaneQuietDetector::blocks_come(const Signals& signals) const {
    return !signals.device_lost && signals.now - last_block(signals) < kNoBlocksAfter;
}

QuietCause LaneQuietDetector::cause_of(const Signals& signals) const {
    if (signals.muted) return QuietCause::Muted;
    if (signals.suspended) return QuietCause::Suspended;
    if (!blocks_come(signals)) return signals.server_gone ? QuietCause::ServerGone : QuietCause::NoAudio;
    return QuietCause::Silent;
}

std::optional<LaneQuietDetector::Change> LaneQuietDetector::update(const Signals& given) {
    Signals signals = given;
    // Where silence is no fault, every block counts as sound.
    if (!silence_is_quiet_) signals.last_sound = signals.last_block;
    const bool flagged = signals.muted || signals.suspended;
    if (!blocks_come(signals))
        blocks_since_.reset();
    else if (!blocks_since_)
        blocks_since_ = last_block(signals);
    if (!flagged) {
        if (flagged_since_) unflagged_at_ = signals.now;
        flagged_since_.reset();
    } else if (!flagged_since_) {
        flagged_since_ = signals.now;
    }

    if (quiet_) {
        // Sound is back only from a device that is neither muted nor suspended.
        if (!flagged && signals.last_sound && *signals.last_sound > quiet_->since) {
            Change back{false, quiet_->cause, *signals.last_sound};
            quiet_.reset();
            return back;
        }
        const QuietCause cause = cause_of(signals);
        if (cause == quiet_->cause) return std::nullopt;
        // Blocks back after none came (a device that returned) are silent only once they have been for
        // the quiet time: until then the notice of no audio stands.
        const bool had_no_blocks =
            quiet_->cause == QuietCause::NoAudio || quiet_->cause == QuietCause::ServerGone;
        if (cause == QuietCause::Silent && had_no_blocks) {
            if (signals.now - *blocks_since_ < after_) return std::nullopt;
            quiet_ = Change{true, cause, *blocks_since_};
            return quiet_;
        }
        // A device just unmuted or resumed takes a moment to bring its sound: the notice stands meanwhile.
        const bool was_flagged = quiet_->cause == QuietCause::Muted || quiet_->cause == QuietCause::Suspended;
        if (was_flagged && !flagged && unflagged_at_ && signals.now - *unflagged_at_ < after_)
            return std::nullopt;
        quiet_ = Change{true, cause, signals.now};
        return quiet_;
    }

    Clock::time_point quiet_since = watching_since_;
    if (signals.last_sound) quiet_since = std::max(quiet_since, *signals.last_sound);
    if (flagged_since_)
        quiet_since = std::min(quiet_since, *flagged_since_);
    else if (blocks_since_)
        quiet_since = std::max(quiet_since, *blocks_since_);  // silence over the blocks that came
    if (signals.now - quiet_since < after_) return std::nullopt;
    quiet_ = Change{true, cause_of(signals), quiet_since};
    return quiet_;
}

}  // namespace tavelo::audio
