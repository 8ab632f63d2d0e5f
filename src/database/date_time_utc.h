#pragma once

#include "util/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavelo::database {

// A UTC instant with nanosecond resolution: the type of every stored time.
class DateTimeUtc {
public:
    DateTimeUtc() = default;
    static util::Result<DateTimeUtc> from_unix(std::int64_t seconds, std::uint32_t nanos = 0);
    static DateTimeUtc now();

    // Stored text forms (INTEGER = unix seconds, REAL = Julian day, TEXT = RFC 3339 or one of the
    // space/"T" patterns with or without an offset).
    static util::Result<DateTimeUtc> from_unix_seconds(std::int64_t seconds);
    static util::Result<DateTimeUtc> from_julian_day(double day);
    static util::Result<DateTimeUtc> parse(std::string_view text);

    std::int64_t unix_seconds() const { return seconds_; }
    std::uint32_t nanos() const { return nanos_; }

    // "2026-02-19T10:20:30.120+00:00": what the program writes into time columns.
    std::string to_stored() const;
    // "2026-02-19T10:20:30.120Z": model records sent to the pages.
    std::string to_json() const;
    // "2026-02-19 10:20:30.120": the one write of the meeting rename.
    std::string to_space_form() const;

    auto operator<=>(const DateTimeUtc&) const = default;

private:
    DateTimeUtc(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}
    std::string format(char date_time_separator, std::string_view suffix) const;

    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

}  // namespace tavelo::database
