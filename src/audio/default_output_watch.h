#pragma once

// Tells when the computer's default output is another device than the one the system lane records, so the
// lane can follow it. The sound server's notifications come in bursts (a headset plugged in gives a dozen,
// a volume slider a hundred a second): the watch lets them settle and asks for the default once per burst.
// It looks once at its start as well, and whenever its owner asks (a recording just published), so a
// change made while the start was getting ready is not lost.

#include "audio/audio_platform.h"
#include "util/periodic_watch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo::audio {

class DefaultOutputWatch {
public:
    struct Timing {
        std::chrono::milliseconds settle{150};   // quiet after the last notification of a burst
        std::chrono::milliseconds longest{500};  // a burst that goes on is looked at this often
    };
    // Called on the watch's own thread with the default output while it is another device than the lane's.
    // True: the lane is on it now (or was moved there), it is not told again. False (no recording to move
    // yet, or a lane kept on an output chosen by name): told again at the next look.
    using Listener = std::function<bool(const DeviceInfo& output)>;

    // Watches a lane that records output `recorded_uid`; none takes the default of this moment.
    DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform, std::optional<std::string> recorded_uid,
                       Listener listener, Timing timing);
    DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform, std::optional<std::string> recorded_uid,
                       Listener listener)
        : DefaultOutputWatch(std::move(platform), std::move(recorded_uid), std::move(listener), Timing{}) {}
    // Waits for a listener call in progress.
    ~DefaultOutputWatch();
    DefaultOutputWatch(const DefaultOutputWatch&) = delete;
    DefaultOutputWatch& operator=(const DefaultOutputWatch&) = delete;

    // Asks for the default at once, without waiting for a burst to settle.
    void look_now();
    // How many times it asked for the default.
    int lookups() const;

private:
    using Clock = std::chrono::steady_clock;
    void notified();
    std::optional<Clock::duration> look();
    std::optional<std::string> default_uid();
    // Asks for the default and tells the listener when the lane is not on it.
    void ask_and_tell();

    std::shared_ptr<AudioPlatform> platform_;
    Listener listener_;
    Timing timing_;
    mutable std::mutex mutex_;  // the counts and the burst below, and the making of watch_
    std::uint64_t notifications_ = 0;
    std::uint64_t seen_ = 0;
    std::optional<Clock::time_point> burst_began_;
    Clock::time_point last_notification_{};
    bool asked_ = true;  // the first look is at once
    int lookups_ = 0;
    std::optional<std::string> told_uid_;    // the watch thread's own
    std::optional<std::string> logged_uid_;  // the watch thread's own
    std::unique_ptr<Subscription> subscription_;
    std::optional<util::PeriodicWatch> watch_;  // last: it reads all of the above
};

}  // namespace tavelo::audio
