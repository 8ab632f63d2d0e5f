#pragma once

// Whether one lane of a running recording has gone quiet: muted or suspended by the sound server, no
// blocks, or only digital silence, for a while on end; and when sound is back. Pure: fed what the lane's
// blocks (lane_activity.h) and its device's state say at each look, so every rule can be tried in a table.
// A lane without blocks while the sound server does not answer is quiet for the server's sake. Silence is
// counted over the blocks that came: a lane whose device is gone, or whose blocks stopped, brings no audio
// rather than silence, and after such a stretch its silence counts from its first block again.
// Digital silence is quiet only on the microphone (a muted or broken input): a speaker output gives it
// whenever nobody plays, so the system lane is quiet only when its device is muted, suspended, or brings no
// blocks at all, and it is back with its next block.

#include "audio/audio_chunk.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelo::audio {

// The last four are why a lane holds no captured audio for a stretch, known once its audio goes on: its
// device went away, the sound server did, the program stood still, or the server dropped what it had.
enum class QuietCause : std::uint8_t {
    Muted,
    Suspended,
    NoAudio,
    Silent,
    DeviceGone,
    ServerGone,
    Stalled,
    Dropped
};
// "muted", "suspended", "no_audio", "silent", "device_gone", "server_gone", "stalled", "dropped"
std::string_view quiet_cause_name(QuietCause cause);
std::optional<QuietCause> quiet_cause_from_name(std::string_view name);

inline constexpr std::chrono::milliseconds kQuietAfter{5000};
// A lane whose last block is this old brings none now: blocks come at least every 50 ms, and a lane the
// pipeline has not heard from this long is padded there.
inline constexpr std::chrono::milliseconds kNoBlocksAfter{1000};

class LaneQuietDetector {
public:
    using Clock = std::chrono::steady_clock;

    // What is known of the lane at one look.
    struct Signals {
        Clock::time_point now;
        std::optional<Clock::time_point> last_block;
        std::optional<Clock::time_point> last_sound;
        bool muted = false;        // the device, as last read
        bool suspended = false;    // the device, as last read
        bool server_gone = false;  // the sound server did not answer the last device read
        bool device_lost = false;  // the lane's capture lost its device and has not opened one since
    };

    // A notice to give: the lane went quiet (or its cause changed) since `since`, or sound is back.
    struct Change {
        bool quiet = false;
        QuietCause cause = QuietCause::Silent;
        Clock::time_point since;
    };

    LaneQuietDetector(recording_state::DeviceType lane, Clock::time_point watching_since,
                      std::chrono::milliseconds after = kQuietAfter)
        : silence_is_quiet_(lane == recording_state::DeviceType::Microphone), watching_since_(watching_since),
          after_(after) {}

    std::optional<Change> update(const Signals& signals);
    // After a pause the quiet time counts afresh from `now`; a lane quiet before stays so until sound.
    void restart(Clock::time_point now) { watching_since_ = now; }
    bool quiet() const { return quiet_.has_value(); }

private:
    QuietCause cause_of(const Signals& signals) const;
    Clock::time_point last_block(const Signals& signals) const;
    bool blocks_come(const Signals& signals) const;

    bool silence_is_quiet_;
    Clock::time_point watching_since_;
    std::chrono::milliseconds after_;
    std::optional<Clock::time_point> flagged_since_;  // muted or suspended seen since then
    std::optional<Clock::time_point> unflagged_at_;   // the last time neither was seen again
    std::optional<Clock::time_point> blocks_since_;   // the lane's blocks have come without a break since
    std::optional<Change> quiet_;                     // the notice given, while the lane is quiet
};

}  // namespace tavelo::audio
