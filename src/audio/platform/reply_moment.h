#pragma once

// The moment a timing reply of the sound server describes, on the steady clock. The server stamps its reply
// on the wall clock (libpulse's `timestamp`: the server's own time where the two clocks agree, else the
// middle of the request's way there and back), and the program may handle it much later on a busy machine:
// the reply is as old on the steady clock as the wall clock read when it is handled says. A wall clock that
// was set meanwhile shows as an age below 0 or longer than the time since the request went out.

#include <chrono>
#include <optional>

namespace tavelo::audio {

// None when the stamp's age by `wall_now` is below 0 or longer than since `asked_at`: ask again.
std::optional<std::chrono::steady_clock::time_point> reply_moment(
    std::chrono::system_clock::time_point stamp, std::chrono::system_clock::time_point wall_now,
    std::chrono::steady_clock::time_point steady_now, std::chrono::steady_clock::time_point asked_at);

}  // namespace tavelo::audio
