#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavelo::util {

// "YYYY-MM-DD<separator>HH:MM:SS<fraction><suffix>" for a UTC instant (years 1..9999 stay four digits).
// The fraction has as many digits (none, 3, 6 or 9) as the nanoseconds need: RFC 3339 as this program
// writes it everywhere, with the suffix ("+00:00", "Z" or nothing) its reader expects.
std::string format_utc_time(std::int64_t unix_seconds, std::uint32_t nanos, char separator,
                            std::string_view suffix);

// RFC 3339 of a clock reading, "T" between date and time.
std::string format_utc_rfc3339(std::chrono::system_clock::time_point when,
                               std::string_view suffix = "+00:00");

}  // namespace tavelo::util
