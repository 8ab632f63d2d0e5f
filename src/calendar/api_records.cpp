/*
 * Turns JSON reply bodies into typed calendar records, and derives times and participant text from
 * them. Each parse function reads the body under the JSON limits, checks that the root is an
 * object and wraps it in a `Reader`, whose typed lookups yield a value, nothing or an error. The
 * read functions nest from list to event to attendee or entry point, and the first error at any
 * depth is returned through every level, so a caller gets a complete record or none. Event times
 * stay plain text while parsing and are checked only when a getter asks for them.
 */
#include "calendar/api_records.h"
#include "util/json_limits.h"

#include "util/json.h"

#include <fmt/format.h>

#include <regex>
#include <vector>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::read_json_bounded;
using tavelo::util::RepeatedKeys;
using tavelo::util::Result;

namespace tavelo::calendar {
namespace {

// Refers to the JSON object without copying it, so a Reader must not outlive the document it looks
// into. `record` serves only the error texts.
struct Reader {
    const Json& object;
    std::string_view record;

    // Has three outcomes: an error for a wrong type, a null pointer for a key that is absent or
    // null, and otherwise a pointer into the object.
    Result<const Json*> optional(std::string_view key, Json::value_t type) const {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) return static_cast<const Json*>(nullptr);
        // Whatever is not boolean, string or array is tested as an object, so a lookup for another
        // type needs a branch of its own first.
        const bool matches = type == Json::value_t::boolean  ? found->is_boolean()
                             : type == Json::value_t::string ? found->is_string()
                             : type == Json::value_t::array  ? found->is_array()
                                                             : found->is_object();
        if (!matches) return make_error(fmt::format("invalid type for field `{}` in {}", key, record));
        return &*found;
    }
    Result<const Json*> required(std::string_view key, Json::value_t type) const {
        auto value = optional(key, type);
        // `value` holds unless the lookup failed, while `*value` is null when there was nothing to
        // find. An explicit null therefore counts as missing too.
        if (value && !*value) return make_error(fmt::format("missing field `{}` in {}", key, record));
        return value;
    }
    Result<std::optional<std::string>> text(std::string_view key) const {
        auto value = optional(key, Json::value_t::string);
        if (!value) return std::move(value).take_error();
        if (!*value) return std::optional<std::string>{};
        return std::optional<std::string>((*value)->get<std::string>());
    }
    Result<std::string> required_text(std::string_view key) const {
        auto value = required(key, Json::value_t::string);
        if (!value) return std::move(value).take_error();
        return (*value)->get<std::string>();
    }
};

// Returns from the enclosing function on an error, so it fits only functions whose return type can
// be built from that error. The do/while(0) makes it one statement that is closed by its
// semicolon.
#define TRY_ASSIGN(target, expression)                    \
    do {                                                  \
        auto tried = (expression);                        \
        if (!tried) return std::move(tried).take_error(); \
        (target) = std::move(*tried);                     \
    } while (0)

// No key is required here: an empty object reads as a point without any time, which `convert`
// reports later.
Result<EventDateTime> read_date_time(const Json& json) {
    const Reader r{json, "EventDateTime"};
    EventDateTime value;
    TRY_ASSIGN(value.date_time, r.text("dateTime"));
    TRY_ASSIGN(value.time_zone, r.text("timeZone"));
    TRY_ASSIGN(value.date, r.text("date"));
    return value;
}

// Keeps an absent list apart from an empty one: no key gives an empty optional, while `[]` gives
// an optional holding an empty vector. One bad element fails the whole list.
template <class T, class ReadOne>
Result<std::optional<std::vector<T>>> read_list(const Reader& r, std::string_view key, ReadOne read_one) {
    auto list = r.optional(key, Json::value_t::array);
    if (!list) return std::move(list).take_error();
    if (!*list) return std::optional<std::vector<T>>{};
    std::vector<T> values;
    for (const auto& element : **list) {
        // Tested here because the element readers go straight to key lookups.
        if (!element.is_object()) return make_error(fmt::format("invalid type for an element of `{}`", key));
        auto one = read_one(element);
        if (!one) return std::move(one).take_error();
        values.push_back(std::move(*one));
    }
    return std::optional<std::vector<T>>(std::move(values));
}

Result<Attendee> read_attendee(const Json& json) {
    const Reader r{json, "Attendee"};
    Attendee value;
    TRY_ASSIGN(value.email, r.required_text("email"));
    TRY_ASSIGN(value.display_name, r.text("displayName"));
    TRY_ASSIGN(value.response_status, r.text("responseStatus"));
    return value;
}

Result<EntryPoint> read_entry_point(const Json& json) {
    const Reader r{json, "EntryPoint"};
    EntryPoint value;
    TRY_ASSIGN(value.entry_point_type, r.required_text("entryPointType"));
    TRY_ASSIGN(value.uri, r.required_text("uri"));
    TRY_ASSIGN(value.label, r.text("label"));
    return value;
}

Result<CalendarEventResponse> read_event(const Json& json) {
    const Reader r{json, "CalendarEventResponse"};
    CalendarEventResponse value;
    TRY_ASSIGN(value.id, r.required_text("id"));
    TRY_ASSIGN(value.summary, r.text("summary"));
    TRY_ASSIGN(value.description, r.text("description"));
    TRY_ASSIGN(value.location, r.text("location"));
    // The pairs carry pointers to the members, so binding them by copy still fills `value`. Both
    // keys are required, and either one missing fails the event.
    for (auto [key, target] : {std::pair{"start", &value.start}, std::pair{"end", &value.end}}) {
        auto object = r.required(key, Json::value_t::object);
        if (!object) return std::move(object).take_error();
        TRY_ASSIGN(*target, read_date_time(**object));
    }
    TRY_ASSIGN(value.attendees, read_list<Attendee>(r, "attendees", read_attendee));
    TRY_ASSIGN(value.hangout_link, r.text("hangoutLink"));
    auto conference = r.optional("conferenceData", Json::value_t::object);
    if (!conference) return std::move(conference).take_error();
    // An empty conferenceData object still sets `conference_data`, with its entry points left
    // unset.
    if (*conference) {
        ConferenceData data;
        // The temporary Reader lives until the end of the full expression, which covers the whole
        // `read_list` call.
        TRY_ASSIGN(data.entry_points, read_list<EntryPoint>(Reader{**conference, "ConferenceData"},
                                                            "entryPoints", read_entry_point));
        value.conference_data = std::move(data);
    }
    return value;
}

// A date-time takes precedence over a date. If it is malformed the result is an error, not a fall
// back to the date.
Result<database::DateTimeUtc> convert(const EventDateTime& point, std::string_view which) {
    if (point.date_time) {
        // RFC 3339 demands the offset; the stored-text reader would also take a local time without one.
        static const std::regex kRfc3339(
            R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
        // The match must cover the whole text: "2024-05-17T09:00:00+02:00" passes,
        // "2024-05-17T09:00:00" does not. Only the shape is checked, so a month of 13 gets through
        // to `parse`.
        if (!std::regex_match(*point.date_time, kRfc3339)) {
            return make_error(fmt::format("Invalid {} time: not an RFC 3339 date-time with offset", which));
        }
        auto parsed = database::DateTimeUtc::parse(*point.date_time);
        if (!parsed) return make_error(fmt::format("Invalid {} time: {}", which, parsed.error()));
        return parsed;
    }
    if (point.date) {
        static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
        if (!std::regex_match(*point.date, kDate)) {
            return make_error(fmt::format("Invalid {} date: expected year-month-day", which));
        }
        // A date without a time stands for midnight UTC: "2024-05-17" is parsed as
        // "2024-05-17T00:00:00Z".
        auto parsed = database::DateTimeUtc::parse(*point.date + "T00:00:00Z");
        if (!parsed) return make_error(fmt::format("Invalid {} date: {}", which, parsed.error()));
        return parsed;
    }
    return make_error(fmt::format("No {} time found", which));
}

}  // namespace

Result<database::DateTimeUtc> CalendarEventResponse::get_start_time() const {
    return convert(start, "start");
}
Result<database::DateTimeUtc> CalendarEventResponse::get_end_time() const { return convert(end, "end"); }

std::optional<std::string> CalendarEventResponse::get_participants_json() const {
    if (!attendees || attendees->empty()) return std::nullopt;
    Json list = Json::array();
    for (const auto& attendee : *attendees) {
        Json one;
        one["email"] = attendee.email;
        // Absent texts are written as null, so each entry carries the same three keys.
        one["displayName"] = attendee.display_name ? Json(*attendee.display_name) : Json(nullptr);
        one["responseStatus"] = attendee.response_status ? Json(*attendee.response_status) : Json(nullptr);
        list.push_back(std::move(one));
    }
    try {
        return list.dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

// A reply that repeats a key is refused, as the records are read field by field.
Result<EventListResponse> parse_event_list(std::string_view body) {
    auto json = read_json_bounded(body, RepeatedKeys::Refuse);
    if (!json) return std::move(json).take_error();
    if (!json->is_object()) return make_error("invalid type: expected an events list object");
    // The Reader points into the local `json`, but the texts are copied out of it, so the returned
    // records do not depend on it.
    const Reader r{*json, "EventListResponse"};
    EventListResponse value;
    TRY_ASSIGN(value.items, read_list<CalendarEventResponse>(r, "items", read_event));
    TRY_ASSIGN(value.next_sync_token, r.text("nextSyncToken"));
    TRY_ASSIGN(value.next_page_token, r.text("nextPageToken"));
    return value;
}

Result<GoogleUserProfile> parse_user_profile(std::string_view body) {
    auto json = read_json_bounded(body, RepeatedKeys::Refuse);
    if (!json) return std::move(json).take_error();
    if (!json->is_object()) return make_error("invalid type: expected a user profile object");
    const Reader r{*json, "GoogleUserProfile"};
    GoogleUserProfile value;
    TRY_ASSIGN(value.id, r.required_text("id"));
    TRY_ASSIGN(value.email, r.required_text("email"));
    // Read by hand because the text helpers cover strings only. The field stays unset when the key
    // is absent or null, which keeps "unknown" apart from false.
    auto verified = r.optional("verifiedEmail", Json::value_t::boolean);
    if (!verified) return std::move(verified).take_error();
    if (*verified) value.verified_email = (*verified)->get<bool>();
    TRY_ASSIGN(value.name, r.text("name"));
    TRY_ASSIGN(value.picture, r.text("picture"));
    return value;
}

}  // namespace tavelo::calendar
