/*
 * Decodes the JSON a page sends into a Notification and builds two ready-made ones, the meeting
 * reminder and the test. Decoding takes the fields in a fixed order and returns the first error,
 * so a caller gets a whole record or none. Enumerated fields go through read_enum, which settles
 * shape and name; unit_variant or data_variant then settles whether the chosen variant may carry
 * data. Nothing is kept between calls.
 */
#include "notifications/notification.h"

#include "notifications/strict_json.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

using tavelo::core::ArgDecoder;
using tavelo::core::invalid_type;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {
namespace {

constexpr std::string_view kProductName = "Tavelo";

// An enumeration written as "Name" (a variant without data) or {"Name": value}.
struct EnumValue {
    std::string name;
    // Points into the JSON passed to read_enum, so that document must outlive the EnumValue.
    const Json* data = nullptr;  // null for the string form
};

// Checks the shape first and the name second, and leaves the question of data to the caller:
// {"Test": 5} gets through here and fails later in unit_variant.
template <std::size_t N>
Result<EnumValue> read_enum(const Json& value, const std::array<std::string_view, N>& variants) {
    EnumValue out;
    if (value.is_string()) {
        out.name = value.get<std::string>();
    } else if (value.is_object()) {
        // An empty map is refused along with one of several keys, so begin() below has an entry to
        // point at.
        if (value.size() != 1) return make_error(invalid_type(value, "string or map"));
        out.name = value.begin().key();
        out.data = &value.begin().value();
    } else {
        return make_error(invalid_type(value, "string or map"));
    }
    for (auto variant : variants)
        if (variant == out.name) return out;
    // Nothing goes before the first name, " or " before the last and a comma between the others,
    // so three variants read as MeetingReminder, SystemError or Test, each in backquotes.
    std::string expected;
    for (std::size_t i = 0; i < N; ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : i + 1 == N ? " or " : ", ", variants[i]);
    return make_error(fmt::format("unknown variant `{}`, expected one of {}", out.name, expected));
}

// A variant without data: the string form or a null value.
Result<void> unit_variant(const EnumValue& value) {
    // {"Low": null} therefore counts the same as "Low", while {"Low": 1} is an error.
    if (value.data && !value.data->is_null()) return make_error(invalid_type(*value.data, "unit variant"));
    return {};
}

// A variant with data: only the map form.
template <class T>
Result<T> data_variant(const EnumValue& value, std::string_view kind) {
    if (!value.data) return make_error(fmt::format("invalid type: unit variant, expected {}", kind));
    return ArgDecoder<T>::decode(*value.data);
}

Result<NotificationType> read_type(const Json& value) {
    static constexpr std::array<std::string_view, 3> kVariants{"MeetingReminder", "SystemError", "Test"};
    auto variant = read_enum(value, kVariants);
    if (!variant) return std::move(variant).take_error();
    if (variant->name == "MeetingReminder") {
        auto minutes = data_variant<std::uint64_t>(*variant, "newtype variant");
        if (!minutes) return std::move(minutes).take_error();
        return NotificationType{MeetingReminderType{*minutes}};
    }
    if (variant->name == "SystemError") {
        auto message = data_variant<std::string>(*variant, "newtype variant");
        if (!message) return std::move(message).take_error();
        return NotificationType{SystemErrorType{*message}};
    }
    // Test needs no comparison of its own: read_enum lets three names through, and the other two
    // have returned by now.
    if (auto unit = unit_variant(*variant); !unit) return std::move(unit).take_error();
    return NotificationType{TestType{}};
}

Result<NotificationPriority> read_priority(const Json& value) {
    // The order must match NotificationPriority, because the index found below is cast to the
    // enumerator: "High" is at index 2, and so is NotificationPriority::High.
    static constexpr std::array<std::string_view, 4> kVariants{"Low", "Normal", "High", "Critical"};
    auto variant = read_enum(value, kVariants);
    if (!variant) return std::move(variant).take_error();
    if (auto unit = unit_variant(*variant); !unit) return std::move(unit).take_error();
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (kVariants[i] == variant->name) return static_cast<NotificationPriority>(i);
    return NotificationPriority::Normal;  // unreachable: read_enum accepted one of the names
}

Result<NotificationTimeout> read_timeout(const Json& value) {
    static constexpr std::array<std::string_view, 3> kVariants{"Never", "Seconds", "Default"};
    auto variant = read_enum(value, kVariants);
    if (!variant) return std::move(variant).take_error();
    // {"Seconds": 10} becomes SecondsTimeout{10}; the bare string "Seconds" fails in data_variant,
    // because it has no number to give.
    if (variant->name == "Seconds") {
        auto seconds = data_variant<std::uint64_t>(*variant, "newtype variant");
        if (!seconds) return std::move(seconds).take_error();
        return NotificationTimeout{SecondsTimeout{*seconds}};
    }
    if (auto unit = unit_variant(*variant); !unit) return std::move(unit).take_error();
    if (variant->name == "Never") return NotificationTimeout{NeverTimeout{}};
    return NotificationTimeout{DefaultTimeout{}};
}

Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
    auto it = object.find(key);
    // A missing key and an explicit null both mean no value; anything else must decode as a
    // string, or the whole record is refused.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    auto text = ArgDecoder<std::string>::decode(*it);
    if (!text) return std::move(text).take_error();
    return std::optional<std::string>{std::move(text).value()};
}

// T is deduced from the reader's return type. A failed lookup of the key ends the call before the
// reader runs, so the double dereference has a value to reach.
template <class T>
Result<T> enum_field(const Json& object, std::string_view key, Result<T> (*reader)(const Json&)) {
    auto field = required_field(object, key);
    if (!field) return std::move(field).take_error();
    return reader(**field);
}

}  // namespace

Notification Notification::meeting_reminder(std::uint64_t minutes, const std::optional<std::string>& title) {
    Notification n;
    n.title = std::string(kProductName);
    n.body = title ? fmt::format("Meeting '{}' starts in {} minutes", *title, minutes)
                   : fmt::format("Meeting starts in {} minutes", minutes);
    // The lead time is kept in the type as well as in the text, so code can read it without
    // parsing the body.
    n.notification_type = MeetingReminderType{minutes};
    n.priority = NotificationPriority::High;
    n.timeout = SecondsTimeout{10};
    n.sound = true;
    return n;
}

Notification Notification::test_notification() {
    Notification n;
    n.title = std::string(kProductName);
    n.body = "This is a test notification to verify the system is working correctly";
    n.notification_type = TestType{};
    n.priority = NotificationPriority::Normal;
    n.timeout = SecondsTimeout{5};
    n.sound = true;
    return n;
}

Result<Notification> notification_from_json(const Json& value) {
    // Has to come before the field lookups, which work on the keys of an object.
    if (!value.is_object()) return make_error(invalid_type(value, "struct Notification"));
    Notification n;
    auto id = optional_text(value, "id");
    if (!id) return std::move(id).take_error();
    n.id = std::move(id).value();
    auto title = read_field<std::string>(value, "title");
    if (!title) return std::move(title).take_error();
    n.title = std::move(title).value();
    auto body = read_field<std::string>(value, "body");
    if (!body) return std::move(body).take_error();
    n.body = std::move(body).value();
    auto type = enum_field(value, "notification_type", read_type);
    if (!type) return std::move(type).take_error();
    n.notification_type = std::move(type).value();
    auto priority = enum_field(value, "priority", read_priority);
    if (!priority) return std::move(priority).take_error();
    n.priority = *priority;
    auto timeout = enum_field(value, "timeout", read_timeout);
    if (!timeout) return std::move(timeout).take_error();
    n.timeout = *timeout;
    auto icon = optional_text(value, "icon");
    if (!icon) return std::move(icon).take_error();
    n.icon = std::move(icon).value();
    auto sound = read_field<bool>(value, "sound");
    if (!sound) return std::move(sound).take_error();
    n.sound = *sound;
    return n;
}

}  // namespace tavelo::notifications
