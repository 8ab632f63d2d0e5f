#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavelo::audio {

// Lets a repeated log line through at most once per interval; safe on audio threads (one atomic).
class LogThrottle {
public:
    explicit LogThrottle(std::chrono::milliseconds interval) : interval_ms_(interval.count()) {}
    bool allow() {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t last = last_ms_.load(std::memory_order_relaxed);
        if (last != kNever && now - last < interval_ms_) return false;
        return last_ms_.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

private:
    static constexpr std::int64_t kNever = INT64_MIN;
    std::int64_t interval_ms_;
    std::atomic<std::int64_t> last_ms_{kNever};
};

}  // namespace tavelo::audio
