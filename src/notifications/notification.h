#pragma once

// One notification the system may show: what the user reads, its kind (which per-type switch governs it),
// its urgency (only Critical passes do-not-disturb) and three display hints that are carried, not shown.

#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavelo::notifications {

// Variants in their declared order: MeetingReminder(minutes), SystemError(text), Test.
struct MeetingReminderType {
    std::uint64_t minutes = 0;
    bool operator==(const MeetingReminderType&) const = default;
};
struct SystemErrorType {
    std::string message;
    bool operator==(const SystemErrorType&) const = default;
};
struct TestType {
    bool operator==(const TestType&) const = default;
};
using NotificationType = std::variant<MeetingReminderType, SystemErrorType, TestType>;

enum class NotificationPriority { Low, Normal, High, Critical };

struct NeverTimeout {
    bool operator==(const NeverTimeout&) const = default;
};
struct SecondsTimeout {
    std::uint64_t seconds = 0;
    bool operator==(const SecondsTimeout&) const = default;
};
struct DefaultTimeout {
    bool operator==(const DefaultTimeout&) const = default;
};
using NotificationTimeout = std::variant<NeverTimeout, SecondsTimeout, DefaultTimeout>;

struct Notification {
    std::optional<std::string> id;
    std::string title;
    std::string body;
    NotificationType notification_type = TestType{};
    NotificationPriority priority = NotificationPriority::Normal;
    NotificationTimeout timeout = DefaultTimeout{};
    std::optional<std::string> icon;
    bool sound = false;

    // "Tavelo", "Meeting '{title}' starts in {minutes} minutes", High, 10 s.
    static Notification meeting_reminder(std::uint64_t minutes, const std::optional<std::string>& title);
    // "Tavelo", the fixed test text, Normal, 5 s.
    static Notification test_notification();

    bool operator==(const Notification&) const = default;
};

// The record as the pages send it (the `notification` argument of show_notification).
util::Result<Notification> notification_from_json(const util::Json& value);

}  // namespace tavelo::notifications
