/*
 * Turns the stored forms of a time (unix seconds, Julian day, text) into one UTC instant and
 * writes that instant back as text. Text goes through parse_text, which walks it with a Scanner
 * and yields local seconds and an offset; parse subtracts the offset. The three readers end in
 * from_unix, which holds the range check, while now builds its value directly.
 */
#include "database/date_time_utc.h"

#include "util/rfc3339.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>

using tavelo::util::format_utc_time;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

// Years 1..9999 keep every stored form four digits wide and sortable as text.
constexpr std::int64_t kMinUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
// Both limits are inclusive.
constexpr std::int64_t kMaxUnixSeconds = 253402300799;  // 9999-12-31T23:59:59Z
constexpr std::int64_t kSecondsPerDay = 86400;
// The half is there because Julian days begin at noon, while unix days begin at midnight.
constexpr double kUnixEpochJulianDay = 2440587.5;

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last. 2000-02-29 becomes year 1999,
    // day 365 of that year: era 4, yoe 399, doe 146096, and so 584388 + 146096 - 719468 = 11016
    // days.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 gives y = -1, which belongs to era -1
    // with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. The formula gives the days before the month, for
    // April (153 + 2) / 5 = 31. Adding -3 to an unsigned month wraps round to the right value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; parse_text checks it first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text being parsed.
class Scanner {
public:
    // Keeps a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    std::optional<char> peek() const {
        if (done()) return std::nullopt;
        return text_[pos_];
    }
    bool eat(char c) {
        // At the end of the text peek is empty and equals no character, so eat returns false there
        // without a check of its own.
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` digits.
    std::optional<unsigned> digits(int count) {
        // On failure the digits already read stay consumed; callers give up on the whole text
        // then.
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            auto c = peek();
            if (!c || *c < '0' || *c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(*c - '0');
            ++pos_;
        }
        return value;
    }
    // One or more digits as nanoseconds; digits past the ninth are ignored.
    std::optional<std::uint32_t> fraction() {
        std::uint32_t nanos = 0;
        int count = 0;
        while (auto c = peek()) {
            if (*c < '0' || *c > '9') break;
            // Digits after the ninth are cut off, not rounded, but still consumed, or the text
            // would seem to have something left over.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*c - '0');
            ++count;
            ++pos_;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".12" gives 12, then seven more zeros,
        // 120000000.
        for (int i = count; i < 9; ++i) nanos *= 10;
        return nanos;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The fields have been checked one by one, but the instant they make may still lie outside the
// years 1 to 9999.
struct Parsed {
    std::int64_t local_seconds;  // as written, before the offset
    std::uint32_t nanos;
    std::int64_t offset_seconds;
};

// Accepts RFC 3339 ("T"/"t"/" " separator, seconds required, offset required) and the twelve
// patterns "%F[ T]%R" / "%F[ T]%T%.f", each followed by nothing (UTC), "Z" or "%:z".
std::optional<Parsed> parse_text(std::string_view text) {
    Scanner s(text);
    auto year = s.digits(4);
    if (!year || !s.eat('-')) return std::nullopt;
    auto month = s.digits(2);
    if (!month || !s.eat('-')) return std::nullopt;
    auto day = s.digits(2);
    if (!day) return std::nullopt;
    // The month is tested before days_in_month is called, and the order of the conditions ensures
    // it.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;

    bool lower_t = false;
    if (s.eat('t'))
        lower_t = true;
    else if (!s.eat('T') && !s.eat(' '))
        return std::nullopt;

    auto hour = s.digits(2);
    if (!hour || !s.eat(':')) return std::nullopt;
    auto minute = s.digits(2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    unsigned second = 0;
    std::uint32_t nanos = 0;
    bool has_seconds = false;
    // Seconds may be left out and then count as 0; a fraction is read only after seconds. Second
    // 60, a leap second, is refused.
    if (s.eat(':')) {
        auto sec = s.digits(2);
        if (!sec || *sec > 59) return std::nullopt;
        second = *sec;
        has_seconds = true;
        if (s.eat('.')) {
            auto f = s.fraction();
            if (!f) return std::nullopt;
            nanos = *f;
        }
    }

    std::int64_t offset = 0;
    bool has_offset = false;
    if (s.eat('Z')) {
        has_offset = true;
    } else if (s.eat('z')) {
        has_offset = true;
        lower_t = true;  // only RFC 3339 knows the lower-case letters
    } else if (auto sign = s.peek(); sign == '+' || sign == '-') {
        s.eat(*sign);
        auto oh = s.digits(2);
        if (!oh || !s.eat(':')) return std::nullopt;
        auto om = s.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // "-05:30" gives (18000 + 1800) * -1 = -19800.
        offset = (static_cast<std::int64_t>(*oh) * 3600 + *om * 60) * (*sign == '-' ? -1 : 1);
        has_offset = true;
    }
    if (!s.done()) return std::nullopt;
    // "2026-02-19T10:20Z" passes, but the same text with "t" is refused, because it has no
    // seconds.
    if (lower_t && !(has_seconds && has_offset)) return std::nullopt;

    std::int64_t days = days_from_civil(*year, *month, *day);
    std::int64_t local = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + second;
    return Parsed{local, nanos, offset};
}

}  // namespace

Result<DateTimeUtc> DateTimeUtc::from_unix(std::int64_t seconds, std::uint32_t nanos) {
    if (seconds < kMinUnixSeconds || seconds > kMaxUnixSeconds || nanos >= 1'000'000'000)
        return make_error(fmt::format("timestamp out of range: {}", seconds));
    return DateTimeUtc(seconds, nanos);
}

DateTimeUtc DateTimeUtc::now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Seconds and nanoseconds are split from one clock reading, so they belong to the same moment:
    // 1500000000 ns gives 1 and 500000000.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return DateTimeUtc(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

Result<DateTimeUtc> DateTimeUtc::from_unix_seconds(std::int64_t seconds) { return from_unix(seconds, 0); }

Result<DateTimeUtc> DateTimeUtc::from_julian_day(double day) {
    // Day 2440588.0 lies half a day after the epoch and gives 43200, noon on 1970-01-01.
    double seconds = (day - kUnixEpochJulianDay) * static_cast<double>(kSecondsPerDay);
    // NaN would pass both range comparisons, so it is caught by isfinite before the conversion to
    // an integer.
    if (!std::isfinite(seconds) || seconds < static_cast<double>(kMinUnixSeconds) ||
        seconds > static_cast<double>(kMaxUnixSeconds))
        return make_error(fmt::format("invalid datetime: {}", day));
    double whole = std::trunc(seconds);
    auto nanos = static_cast<std::uint32_t>(std::fabs(seconds - whole) * 1e9);
    // Keeps the value under the billion that from_unix refuses.
    if (nanos >= 1'000'000'000) nanos = 999'999'999;
    return from_unix(static_cast<std::int64_t>(whole), nanos);
}

Result<DateTimeUtc> DateTimeUtc::parse(std::string_view text) {
    auto parsed = parse_text(text);
    if (!parsed) return make_error(fmt::format("invalid datetime: {}", text));
    // A positive offset is ahead of UTC, so it is subtracted: 10:20:30+03:00 becomes 07:20:30. The
    // range is checked after that, so 0001-01-01T00:00:00+01:00 is refused although its written
    // year is in range.
    auto result = from_unix(parsed->local_seconds - parsed->offset_seconds, parsed->nanos);
    if (!result) return make_error(fmt::format("invalid datetime: {}", text));
    return result;
}

std::string DateTimeUtc::format(char separator, std::string_view suffix) const {
    return format_utc_time(seconds_, nanos_, separator, suffix);
}

std::string DateTimeUtc::to_stored() const { return format('T', "+00:00"); }
std::string DateTimeUtc::to_json() const { return format('T', "Z"); }
// Carries no offset, which parse reads as UTC, so the text still stands for the same instant.
std::string DateTimeUtc::to_space_form() const { return format(' ', ""); }

}  // namespace tavelo::database
