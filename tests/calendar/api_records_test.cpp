/*
 * Feeds JSON bodies to the parsers of event lists and user profiles, and checks both what they
 * accept and the errors they give. An event list is parsed into a page of events first; start and
 * end times and the participants' text are worked out from an event only when asked for. A bad
 * time therefore fails in its getter, while a missing, repeated or wrongly typed field fails the
 * whole page.
 */
#include "calendar/api_records.h"
#include "tests/support/wide_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::calendar {
namespace {

// Both arguments go into the text as they are, so each must be a complete JSON value, such as {}
// for an event without a time.
std::string event_with(const std::string& start, const std::string& end) {
    return R"({"items":[{"id":"e1","start":)" + start + R"(,"end":)" + end + "}]}";
}

// Returns a copy of the first event, so it outlives the page it was parsed into.
CalendarEventResponse one_event(const std::string& body) {
    auto page = parse_event_list(body);
    EXPECT_TRUE(page) << (page ? "" : page.error());
    return page->items->at(0);
}

TEST(ApiRecords, TimesConvertToUtc) {
    struct Case {
        std::string start;
        std::string expected;  // stored form, or the error
    };
    // The offset is taken off to reach UTC: 10:00 at +03:00 becomes 07:00, and 10:00 at -02:30
    // becomes 12:30. `timeZone` changes nothing, and a plain date becomes midnight UTC. `dateTime`
    // goes before `date` even when it can't be read, so a good date does not rescue a bad time.
    const Case cases[] = {
        {R"({"dateTime":"2024-05-17T10:00:00+03:00"})", "2024-05-17T07:00:00+00:00"},
        {R"({"dateTime":"2024-05-17T10:00:00Z","timeZone":"Europe/Moscow"})", "2024-05-17T10:00:00+00:00"},
        {R"({"date":"2024-05-17","timeZone":"America/New_York"})", "2024-05-17T00:00:00+00:00"},
        {R"({"dateTime":"2024-05-17T10:00:00-02:30","date":"2020-01-01"})", "2024-05-17T12:30:00+00:00"},
        {R"({"dateTime":"not a time","date":"2024-05-17"})", "Invalid start time: "},
        {R"({"dateTime":"2024-05-17T10:00:00"})", "Invalid start time: "},
        {R"({"date":"2024-05-17T00:00:00"})", "Invalid start date: "},
        {R"({"date":"2024-05-17 "})", "Invalid start date: "},
        {R"({"date":"2024-02-30"})", "Invalid start date: "},
        {R"({})", "No start time found"},
    };
    for (const auto& c : cases) {
        const auto event = one_event(event_with(c.start, R"({"date":"2024-05-18"})"));
        const auto start = event.get_start_time();
        const std::string got = start ? start->to_stored() : start.error();
        // An expected error gives only the start of the message, as the detail after it may vary,
        // so the comparison is cut to that length. A time that was read is then compared in full,
        // or extra text at its end would go unnoticed.
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.start;
        if (start) {
            EXPECT_EQ(got, c.expected) << c.start;
        }
    }
    const auto event = one_event(event_with(R"({"date":"2024-05-17"})", "{}"));
    EXPECT_EQ(event.get_end_time().error(), "No end time found");
}

TEST(ApiRecords, ParticipantsKeepOrderAndWriteNulls) {
    // Attendees that are missing, null or an empty list all give no text at all, rather than "[]".
    EXPECT_FALSE(one_event(R"({"items":[{"id":"a","start":{},"end":{}}]})").get_participants_json());
    EXPECT_FALSE(
        one_event(R"({"items":[{"id":"a","start":{},"end":{},"attendees":null}]})").get_participants_json());
    EXPECT_FALSE(
        one_event(R"({"items":[{"id":"a","start":{},"end":{},"attendees":[]}]})").get_participants_json());
    // The keys are written in a fixed order whatever order they came in, `extra` is dropped, and
    // absent values are written as null. The attendees themselves keep their order: b before a.
    const auto event = one_event(
        R"({"items":[{"id":"a","start":{},"end":{},"attendees":[{"email":"b@x","responseStatus":"accepted","displayName":"B","extra":1},{"email":"a@x"}]}]})");
    EXPECT_EQ(
        *event.get_participants_json(),
        R"([{"email":"b@x","displayName":"B","responseStatus":"accepted"},{"email":"a@x","displayName":null,"responseStatus":null}])");
}

TEST(ApiRecords, PagesReadStrictly) {
    auto empty = parse_event_list(R"({"nextPageToken":"p2","kind":"calendar#events"})");
    ASSERT_TRUE(empty);
    // A page without `items` is valid and differs from one with an empty list: the field holds no
    // value.
    EXPECT_FALSE(empty->items);
    EXPECT_EQ(*empty->next_page_token, "p2");

    // Keys the parser does not know, here `label` and `unknown`, are passed over at any of these
    // depths and do not fail the page.
    auto full = parse_event_list(
        R"({"items":[{"id":"e","summary":"S","start":{"date":"2024-01-01"},"end":{"date":"2024-01-02"},"hangoutLink":"https://meet/x","conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://meet/x","label":"x"}]},"unknown":{"a":[1]}}],"nextSyncToken":"s"})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->items->at(0).conference_data->entry_points->at(0).entry_point_type, "video");
    EXPECT_EQ(*full->next_sync_token, "s");
    // A page of 800,000 more keys is read in time linear in its size, a repeat among them still refused.
    auto wide = parse_event_list(tavelo::testing::with_many_keys(R"({"nextPageToken":"p3"})", 800'000));
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(*wide->next_page_token, "p3");
    // The repeated key stands at the start of the body, so it must still be remembered after a
    // very large number of others.
    EXPECT_EQ(parse_event_list(tavelo::testing::with_many_keys(R"({"k799999":0})", 800'000)).error(),
              "duplicate field `k799999`");

    struct Case {
        const char* body;
        const char* error;
    };
    // One bad entry refuses the whole page, as in the first case, where the event before it is
    // complete. Repeats are refused at each level tried: the page, an event and a time.
    const Case bad[] = {
        {R"({"items":[{"id":"a","start":{},"end":{}},{"id":"b","end":{}}]})", "missing field `start`"},
        {R"({"items":[{"start":{},"end":{}}]})", "missing field `id`"},
        {R"({"items":[{"id":"a","start":{},"end":{},"attendees":[{"displayName":"x"}]}]})",
         "missing field `email`"},
        {R"({"items":[{"id":"a","start":{},"end":{},"conferenceData":{"entryPoints":[{"uri":"u"}]}}]})",
         "missing field `entryPointType`"},
        {R"({"items":[{"id":"a","id":"b","start":{},"end":{}}]})", "duplicate field `id`"},
        {R"({"nextPageToken":"a","nextPageToken":"b"})", "duplicate field `nextPageToken`"},
        {R"({"items":[{"id":"a","start":{"date":"2024-01-01","date":"2024-01-02"},"end":{}}]})",
         "duplicate field `date`"},
        {R"({"items":[{"id":7,"start":{},"end":{}}]})", "invalid type for field `id`"},
        {R"({"items":{}})", "invalid type for field `items`"},
        {R"({"items":[)", "parse error"},
        {"<html>", "parse error"},
    };
    for (const auto& c : bad) {
        auto page = parse_event_list(c.body);
        ASSERT_FALSE(page) << c.body;
        // Looks for the text anywhere in the message, so the parser is free to add where it
        // happened.
        EXPECT_NE(page.error().find(c.error), std::string::npos) << c.body << " -> " << page.error();
    }
}

TEST(ApiRecords, UserProfile) {
    auto profile =
        parse_user_profile(R"({"id":"1","email":"u@example.com","verified_email":true,"picture":null})");
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->email, "u@example.com");
    // A null picture reads as no picture, whereas a missing email is an error.
    EXPECT_FALSE(profile->picture);
    EXPECT_NE(parse_user_profile(R"({"id":"1"})").error().find("missing field `email`"), std::string::npos);
    EXPECT_NE(
        parse_user_profile(R"({"id":"1","email":"a","email":"b"})").error().find("duplicate field `email`"),
        std::string::npos);
}

}  // namespace
}  // namespace tavelo::calendar
