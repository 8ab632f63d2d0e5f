// The Notification record as the pages send it, and the two builders.
#include "notifications/notification.h"

#include <gtest/gtest.h>

using tavelo::util::Json;

namespace tavelo::notifications {
namespace {

// Checks how the JSON form of a notification is read and what the two builders produce. Each
// reading case starts from one valid record and changes, adds or removes a field, so a refusal can
// be tied to that field. The builder test then compares titles, bodies, priorities and timeouts
// with fixed values.
Json base() {
    return Json{{"title", "T"},      {"body", "B"},          {"notification_type", "Test"},
                {"priority", "Low"}, {"timeout", "Default"}, {"sound", false}};
}

// Replaces the field if the base has it and adds it otherwise, as with id and icon.
Json with(const std::string& key, Json value) {
    auto j = base();
    j[key] = std::move(value);
    return j;
}

TEST(NotificationRecord, AcceptsAndRefusesAsThePagesSendIt) {
    auto without_sound = base();
    without_sound.erase("sound");
    // An optional field may be null, and an unknown key is ignored rather than refused.
    auto with_extra = with("id", nullptr);
    with_extra["extra"] = 1;
    // (value, accepted, words of the refusal)
    const std::vector<std::tuple<Json, bool, std::string>> cases = {
        {base(), true, ""},
        {with_extra, true, ""},
        {with("notification_type", {{"MeetingReminder", 5}}), true, ""},
        {with("notification_type", "MeetingReminder"), false, "unit variant"},
        {with("notification_type", {{"SystemError", 3}}), false, "expected a string"},
        {with("notification_type", {{"SystemError", "Recording failed"}}), true, ""},
        {with("notification_type", {{"Test", nullptr}}), true, ""},
        {with("notification_type", {{"Test", 1}}), false, "invalid type"},
        {with("notification_type", 5), false, "expected string or map"},
        {with("priority", "critical"), false,
         "unknown variant `critical`, expected one of `Low`, `Normal`, `High` or `Critical`"},
        {with("priority", "Critical"), true, ""},
        {with("priority", {{"High", nullptr}}), true, ""},
        {with("priority", nullptr), false, "expected string or map"},
        {with("timeout", {{"Seconds", 0}}), true, ""},
        {with("timeout", {{"Seconds", -1}}), false, "invalid value: integer `-1`"},
        {with("timeout", {{"Seconds", 1.5}}), false, "expected u64"},
        {with("timeout", "Seconds"), false, "unit variant"},
        {with("timeout", {{"Never", nullptr}, {"Default", nullptr}}), false, "expected string or map"},
        {with("title", 7), false, "expected a string"},
        {with("icon", 7), false, "expected a string"},
        {with("title", ""), true, ""},
        {without_sound, false, "missing field `sound`"},
        {Json::array(), false, "expected struct Notification"},
    };
    for (const auto& [value, accepted, cause] : cases) {
        auto read = notification_from_json(value);
        EXPECT_EQ(read.ok(), accepted) << value.dump();
        // The cause is searched for only after a real refusal; a value wrongly accepted has
        // already failed the check above and has no error to read.
        if (!accepted && !read) {
            EXPECT_NE(read.error().find(cause), std::string::npos) << value.dump() << ": " << read.error();
        }
    }
    auto plain = notification_from_json(base()).value();
    EXPECT_FALSE(plain.id);
    EXPECT_FALSE(plain.icon);
    // Makes sure the 5 is carried into the type and not just accepted.
    EXPECT_EQ(notification_from_json(with("notification_type", {{"MeetingReminder", 5}}))->notification_type,
              NotificationType{MeetingReminderType{5}});
}

TEST(NotificationRecord, Builders) {
    // Without a name the quotes are left out; an empty name further down keeps them and reads ''.
    // The word stays "minutes" for 1 as well.
    EXPECT_EQ(Notification::meeting_reminder(1, std::nullopt).body, "Meeting starts in 1 minutes");
    auto weekly = Notification::meeting_reminder(15, "Weekly sync");
    EXPECT_EQ(weekly.title, "Tavelo");
    EXPECT_EQ(weekly.body, "Meeting 'Weekly sync' starts in 15 minutes");
    EXPECT_EQ(weekly.priority, NotificationPriority::High);
    // Reminders stay for 10 s and the test notification for 5 s.
    EXPECT_EQ(weekly.timeout, NotificationTimeout{SecondsTimeout{10}});
    // The type carries the lead time, which the manager's gate and the body text both depend on.
    EXPECT_EQ(weekly.notification_type, NotificationType{MeetingReminderType{15}});
    EXPECT_EQ(Notification::meeting_reminder(0, "").body, "Meeting '' starts in 0 minutes");
    auto test = Notification::test_notification();
    EXPECT_EQ(test.title, "Tavelo");
    EXPECT_EQ(test.body, "This is a test notification to verify the system is working correctly");
    EXPECT_EQ(test.priority, NotificationPriority::Normal);
    EXPECT_EQ(test.timeout, NotificationTimeout{SecondsTimeout{5}});
    EXPECT_TRUE(test.sound);
}

}  // namespace
}  // namespace tavelo::notifications
