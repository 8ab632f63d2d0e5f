#pragma once

// The instant from which a lane's stream gives way to one opened in its place (the system lane following
// the default output): what the old stream captured from then on is dropped, so the new stream's first
// block is never overlap behind the old monitor's last. Set on the opening thread, read on the audio ones.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tavelo::audio {

class StreamCut {
public:
    using Clock = std::chrono::steady_clock;

    void cut_at(Clock::time_point at) { at_.store(at.time_since_epoch().count(), std::memory_order_release); }
    // The stream meant to take over could not be opened: this one goes on.
    void clear() { at_.store(kNone, std::memory_order_release); }

    // How many of `frames` frames, the first captured at `first`, at `rate` Hz, come before the cut.
    std::size_t frames_before(Clock::time_point first, std::size_t frames, std::uint32_t rate) const {
        const auto at = at_.load(std::memory_order_acquire);
        if (at == kNone) return frames;
        const auto left = Clock::time_point(Clock::duration(at)) - first;
        if (left <= Clock::duration::zero()) return 0;
        const auto whole = std::chrono::duration<double>(left).count() * double(rate);
        return whole >= double(frames) ? frames : std::size_t(whole);
    }

private:
    static constexpr Clock::rep kNone = std::numeric_limits<Clock::rep>::max();
    std::atomic<Clock::rep> at_{kNone};
};

}  // namespace tavelo::audio
