/*
 * Moves a wall-clock stamp onto the steady clock by its age, after checking that age against the
 * request's.
 */
#include "audio/platform/reply_moment.h"

namespace tavelo::audio {

std::optional<std::chrono::steady_clock::time_point> reply_moment(
    std::chrono::system_clock::time_point stamp, std::chrono::system_clock::time_point wall_now,
    std::chrono::steady_clock::time_point steady_now, std::chrono::steady_clock::time_point asked_at) {
    const auto age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall_now - stamp);
    // Both bounds pass, keeping the result within `asked_at` to `steady_now`: asked 40 ms ago, an
    // age of 41 ms gives none.
    if (age < std::chrono::steady_clock::duration::zero() || age > steady_now - asked_at) return std::nullopt;
    return steady_now - age;
}

}  // namespace tavelo::audio
