/*
 * Turns a UTC instant into date and time text using integer arithmetic alone, with no time zone or
 * locale lookup. A clock reading is split into whole seconds and nanoseconds, the seconds into a
 * day count and a time of day, and the day count into a calendar date.
 */
#include "util/rfc3339.h"

#include <cinttypes>
#include <cstdio>

namespace tavelo::util {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm).
Civil civil_from_days(std::int64_t z) {
    // Moves day zero to 0000-03-01: with years starting in March, the leap day falls last. Day 0
    // becomes 719468: era 4, yoe 369, doy 306, mp 10, hence 1 January, and the year 1969 goes up
    // to 1970.
    z += 719468;
    // Division truncates toward zero, so negative counts are shifted first to round down, which
    // keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {y + (m <= 2), m, d};
}

}  // namespace

std::string format_utc_time(std::int64_t unix_seconds, std::uint32_t nanos, char separator,
                            std::string_view suffix) {
    std::int64_t days = unix_seconds / kSecondsPerDay;
    std::int64_t rest = unix_seconds % kSecondsPerDay;
    // Before 1970 the remainder is negative: second -1 becomes day -1 and 86399, that is
    // 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const Civil c = civil_from_days(days);
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u%c%02d:%02d:%02d", c.year, c.month,
                               c.day, separator, static_cast<int>(rest / 3600),
                               static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
    // Expects nanos below 1,000,000,000. 120,000,000 is written .120, while 1,500 needs all nine
    // digits, .000001500.
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03u",
                                nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06u",
                                nanos / 1'000);
    } else {
        length +=
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%09u", nanos);
    }
    std::string out(text, static_cast<std::size_t>(length));
    out += suffix;
    return out;
}

std::string format_utc_rfc3339(std::chrono::system_clock::time_point when, std::string_view suffix) {
    const auto since_epoch = when.time_since_epoch();
    // Floor, not truncation, keeps the nanoseconds non-negative before 1970: -0.25 s becomes
    // second -1 and 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    return format_utc_time(seconds.count(), static_cast<std::uint32_t>(nanos), 'T', suffix);
}

}  // namespace tavelo::util
