/*
 * Converts NotificationSettings to and from JSON, both for the settings file's text and for values
 * already parsed. Reading starts from a default struct and runs one ObjectReader over its keys;
 * the two nested objects get readers of their own, and the first error travels up through
 * `finish`. File text passes the strict parser first and then the same field code. Reading and
 * writing share their key names by hand: a key the reader requires but `to_json` does not write
 * would make the program's own output unreadable.
 */
#include "notifications/notification_settings.h"

#include "notifications/strict_json.h"

#include <optional>

using tavelo::core::invalid_type;
using tavelo::util::Error;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {
namespace {

// Reads the keys of one object in order, keeping the first failure.
class ObjectReader {
public:
    // A value that is not an object sets the error here, so the later reads do nothing and
    // `finish` reports the wrong type, not a missing key.
    ObjectReader(const Json& value, std::string_view struct_name) : value_(value) {
        if (!value.is_object())
            error_ = make_error(invalid_type(value, "struct " + std::string(struct_name)));
    }

    // After a failure this returns at once, so callers list their keys without checking each one.
    // `out` changes only on success and is replaced whole: minutes of [5, 10] take the place of
    // the default {1}.
    template <class T>
    void read(std::string_view key, T& out) {
        if (error_) return;
        auto field = read_field<T>(value_, key);
        if (!field) {
            error_ = std::move(field).take_error();
            return;
        }
        out = std::move(field).value();
    }

    // The nested object is decoded by its own function and its error is taken over unchanged, so
    // "missing field `enabled`" does not say which object lacked the key.
    template <class T>
    void read_object(std::string_view key, T& out, Result<T> (*reader)(const Json&)) {
        if (error_) return;
        auto field = required_field(value_, key);
        if (!field) {
            error_ = std::move(field).take_error();
            return;
        }
        auto inner = reader(**field);
        if (!inner) {
            error_ = std::move(inner).take_error();
            return;
        }
        out = std::move(inner).value();
    }

    // Reading functions must end here: until then an error is only stored and the struct may be
    // half filled. The error is moved out, so call this once.
    template <class T>
    Result<T> finish(T value) {
        if (error_) return std::move(*error_);
        return value;
    }

private:
    // Borrowed, so the JSON must outlive the reader.
    const Json& value_;
    std::optional<Error> error_;
};

Result<NotificationPreferences> preferences_from_json(const Json& value) {
    NotificationPreferences out;
    ObjectReader reader(value, "NotificationPreferences");
    reader.read("show_meeting_reminders", out.show_meeting_reminders);
    reader.read("show_system_errors", out.show_system_errors);
    reader.read("meeting_reminder_minutes", out.meeting_reminder_minutes);
    return reader.finish(std::move(out));
}

Result<MicWatcherPreferences> mic_preferences_from_json(const Json& value) {
    MicWatcherPreferences out;
    ObjectReader reader(value, "MicWatcherPreferences");
    reader.read("enabled", out.enabled);
    reader.read("debounce_activate_ms", out.debounce_activate_ms);
    reader.read("debounce_deactivate_ms", out.debounce_deactivate_ms);
    reader.read("ignored_apps", out.ignored_apps);
    return reader.finish(std::move(out));
}

}  // namespace

Json to_json(const NotificationSettings& s) {
    Json preferences = {{"show_meeting_reminders", s.notification_preferences.show_meeting_reminders},
                        {"show_system_errors", s.notification_preferences.show_system_errors},
                        {"meeting_reminder_minutes", s.notification_preferences.meeting_reminder_minutes}};
    const auto& mic = s.mic_watcher_preferences;
    Json mic_json = {{"enabled", mic.enabled},
                     {"debounce_activate_ms", mic.debounce_activate_ms},
                     {"debounce_deactivate_ms", mic.debounce_deactivate_ms},
                     {"ignored_apps", mic.ignored_apps}};
    return Json{{"meeting_reminders", s.meeting_reminders},
                {"respect_do_not_disturb", s.respect_do_not_disturb},
                {"notification_sound", s.notification_sound},
                {"system_permission_granted", s.system_permission_granted},
                {"consent_given", s.consent_given},
                {"manual_dnd_mode", s.manual_dnd_mode},
                {"notification_preferences", std::move(preferences)},
                {"mic_watcher_preferences", std::move(mic_json)}};
}

Result<NotificationSettings> settings_from_json(const Json& value) {
    NotificationSettings out;
    ObjectReader reader(value, "NotificationSettings");
    reader.read("meeting_reminders", out.meeting_reminders);
    reader.read("respect_do_not_disturb", out.respect_do_not_disturb);
    reader.read("notification_sound", out.notification_sound);
    reader.read("system_permission_granted", out.system_permission_granted);
    reader.read("consent_given", out.consent_given);
    reader.read("manual_dnd_mode", out.manual_dnd_mode);
    reader.read_object("notification_preferences", out.notification_preferences, preferences_from_json);
    reader.read_object("mic_watcher_preferences", out.mic_watcher_preferences, mic_preferences_from_json);
    return reader.finish(std::move(out));
}

Result<NotificationSettings> parse_settings_file(std::string_view text) {
    auto parsed = parse_strict_json(text);
    // Bad syntax and repeated keys end here, before any field is looked at.
    if (!parsed) return std::move(parsed).take_error();
    return settings_from_json(*parsed);
}

std::string render_settings_file(const NotificationSettings& settings) { return to_json(settings).dump(2); }

}  // namespace tavelo::notifications
