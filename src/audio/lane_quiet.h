#pragma once

// Whether one lane of a running recording has gone quiet: muted or suspended by the sound server, no
// blocks, or only digital silence, for a while on end; and when sound is back. Pure: fed what the lane's
// blocks (lane_activity.h) and its device's state say at each look, so every rule can be tried in a table.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelo::audio {

enum class QuietCause : std::uint8_t { Muted, Suspended, NoAudio, Silent };
std::string_view quiet_cause_name(QuietCause cause);  // "muted", "suspended", "no_audio", "silent"

inline constexpr std::chrono::milliseconds kQuietAfter{5000};

class LaneQuietDetector {
public:
    using Clock = std::chrono::steady_clock;

    // What is known of the lane at one look.
    struct Signals {
        Clock::time_point now;
        std::optional<Clock::time_point> last_block;
        std::optional<Clock::time_point> last_sound;
        bool muted = false;      // the device, as last read
        bool suspended = false;  // the device, as last read
    };

    // A notice to give: the lane went quiet (or its cause changed) since `since`, or sound is back.
    struct Change {
        bool quiet = false;
        QuietCause cause = QuietCause::Silent;
        Clock::time_point since;
    };

    explicit LaneQuietDetector(Clock::time_point watching_since,
                               std::chrono::milliseconds after = kQuietAfter)
        : watching_since_(watching_since), after_(after) {}

    std::optional<Change> update(const Signals& signals);
    // After a pause the quiet time counts afresh from `now`; a lane quiet before stays so until sound.
    void restart(Clock::time_point now) { watching_since_ = now; }
    bool quiet() const { return quiet_.has_value(); }

private:
    QuietCause cause_of(const Signals& signals) const;

    Clock::time_point watching_since_;
    std::chrono::milliseconds after_;
    std::optional<Clock::time_point> flagged_since_;  // muted or suspended seen since then
    std::optional<Clock::time_point> unflagged_at_;   // the last time neither was seen again
    std::optional<Change> quiet_;                     // the notice given, while the lane is quiet
};

}  // namespace tavelo::audio
