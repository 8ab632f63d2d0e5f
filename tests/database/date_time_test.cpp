/*
 * Checks the conversions between the time texts a database column can hold, numeric times, and the
 * texts written back out. Stored text goes through parse, numbers through from_unix,
 * from_unix_seconds or from_julian_day, and the result is compared in its JSON, stored or
 * space-separated form. Parsing returns either a time or an error, so the table loops assert
 * success before they dereference. The cases share no state and can run in any order.
 */
#include "database/date_time_utc.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::database {
namespace {

// Every stored form a time column may hold, and what the pages receive for it.
TEST(DateTimeUtc, ReadsEveryStoredTextForm) {
    struct Case {
        const char* stored;
        const char* json;
    };
    // An offset is taken off to reach UTC: 13:20:30+03:00 becomes 10:20:30Z, and 01:00:00-02:30
    // becomes 03:30:00Z. Text without a zone is read as UTC already, and missing seconds become
    // 00.
    const Case cases[] = {
        {"2026-02-18T00:00:00Z", "2026-02-18T00:00:00Z"},
        {"2026-02-19T13:20:30+03:00", "2026-02-19T10:20:30Z"},
        {"2026-02-19T10:20:30.123456+00:00", "2026-02-19T10:20:30.123456Z"},
        {"2026-02-19t10:20:30z", "2026-02-19T10:20:30Z"},
        {"2026-02-19T01:00:00-02:30", "2026-02-19T03:30:00Z"},
        // The twelve patterns, in their order.
        {"2026-02-19 10:20:30.123", "2026-02-19T10:20:30.123Z"},
        {"2026-02-19 10:20", "2026-02-19T10:20:00Z"},
        {"2026-02-19 10:20Z", "2026-02-19T10:20:00Z"},
        {"2026-02-19 10:20+03:00", "2026-02-19T07:20:00Z"},
        {"2026-02-19 10:20:30Z", "2026-02-19T10:20:30Z"},
        {"2026-02-19 10:20:30.5+03:00", "2026-02-19T07:20:30.500Z"},
        {"2026-02-19T10:20", "2026-02-19T10:20:00Z"},
        {"2026-02-19T10:20Z", "2026-02-19T10:20:00Z"},
        {"2026-02-19T10:20+03:00", "2026-02-19T07:20:00Z"},
        {"2026-02-19T10:20:30", "2026-02-19T10:20:30Z"},
        {"2026-02-19T10:20:30.25Z", "2026-02-19T10:20:30.250Z"},
        {"2026-02-19T10:20:30+03:00", "2026-02-19T07:20:30Z"},
        {"2026-02-19 10:20:30.123456", "2026-02-19T10:20:30.123456Z"},
        {"2026-02-19 10:20:30.123456789", "2026-02-19T10:20:30.123456789Z"},
        {"2024-02-29 00:00", "2024-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        auto parsed = DateTimeUtc::parse(c.stored);
        ASSERT_TRUE(parsed) << c.stored << ": " << parsed.error();
        EXPECT_EQ(parsed->to_json(), c.json) << c.stored;
    }
}

TEST(DateTimeUtc, RefusesTextNoRuleAccepts) {
    // Near misses of accepted forms: a date with no time, a day its month lacks (2025 is no leap
    // year), hour 24, an offset without its colon, a point with no digits after it.
    for (const char* bad :
         {"yesterday", "", "2026-02-19", "2026-02-30 10:20", "2025-02-29T00:00:00Z", "2026-02-19T24:00:00Z",
          "2026-02-19T10:20:30+0300", "2026-02-19T10:20:30Z trailing", "2026-02-19t10:20",
          "2026-02-19 10:20:30.", "2026-13-01 00:00"}) {
        auto parsed = DateTimeUtc::parse(bad);
        ASSERT_FALSE(parsed) << bad;
        // The error has to quote the refused text, so that a bad stored value can be found from
        // the message.
        EXPECT_NE(parsed.error().find(bad), std::string::npos) << parsed.error();
    }
}

TEST(DateTimeUtc, ReadsIntegerAndJulianDay) {
    EXPECT_EQ(DateTimeUtc::from_unix_seconds(0)->to_json(), "1970-01-01T00:00:00Z");
    // Julian days begin at noon, so midnight falls on a half: 2440587.5 is the Unix epoch, and
    // 2440588.0 is twelve hours later.
    EXPECT_EQ(DateTimeUtc::from_julian_day(2440587.5)->to_json(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(DateTimeUtc::from_julian_day(2440588.5)->to_json(), "1970-01-02T00:00:00Z");
    EXPECT_EQ(DateTimeUtc::from_julian_day(2440588.0)->to_json(), "1970-01-01T12:00:00Z");
    // Infinity and NaN name no instant, and 1e300 is finite but far beyond 64-bit seconds; each
    // must give an error, not a time.
    EXPECT_FALSE(DateTimeUtc::from_julian_day(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(DateTimeUtc::from_julian_day(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(DateTimeUtc::from_julian_day(1e300));
}

// The shortest of 0, 3, 6 or 9 fraction digits that holds the value exactly.
TEST(DateTimeUtc, WritesFractionWithThreeSixOrNineDigits) {
    const std::int64_t t = 1771496430;  // 2026-02-19T10:20:30Z
    struct Case {
        std::uint32_t nanos;
        const char* stored;
    };
    // 120'000'000 ns is 0.12 s and fits three digits, while 1'000 ns is one microsecond and needs
    // six.
    const Case cases[] = {{0, "2026-02-19T10:20:30+00:00"},
                          {120'000'000, "2026-02-19T10:20:30.120+00:00"},
                          {123'456'000, "2026-02-19T10:20:30.123456+00:00"},
                          {123'456'789, "2026-02-19T10:20:30.123456789+00:00"},
                          {1'000, "2026-02-19T10:20:30.000001+00:00"}};
    for (const auto& c : cases) {
        auto time = DateTimeUtc::from_unix(t, c.nanos);
        ASSERT_TRUE(time);
        EXPECT_EQ(time->to_stored(), c.stored);
        // Every written form reads back as the same instant.
        EXPECT_EQ(*DateTimeUtc::parse(time->to_stored()), *time);
        EXPECT_EQ(*DateTimeUtc::parse(time->to_json()), *time);
        // The space form carries no zone, so this round trip relies on parse reading zoneless text
        // as UTC.
        EXPECT_EQ(*DateTimeUtc::parse(time->to_space_form()), *time);
    }
    EXPECT_EQ(DateTimeUtc::from_unix(t, 120'000'000)->to_space_form(), "2026-02-19 10:20:30.120");
    // Before the epoch the day must round down: -1 is day -1 at second 86399, where plain C++
    // division would give day 0.
    EXPECT_EQ(DateTimeUtc::from_unix(-1)->to_stored(), "1969-12-31T23:59:59+00:00");
}

}  // namespace
}  // namespace tavelo::database
