/*
 * Reads a device's direction from the end of a choice text and keeps the trimmed rest as its name,
 * or writes a device out as JSON; blank text, or text with neither suffix at its very end, gives
 * an error.
 */
#include "audio/devices/configuration.h"

#include "audio/text_match.h"

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio::configuration {
namespace {

// Only these six ASCII characters count, whatever the locale, so the bytes of a UTF-8 name are not
// taken for blanks.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// `suffix` must be in lower case, since only the text is lowered: "Mic (INPUT)" matches "(input)".
// The size check comes first because the subtraction would wrap around on a shorter text.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// Removes `suffix` from the end as long as the text ends with it, then trims.
std::string strip_suffix(std::string_view text, std::string_view suffix) {
    while (ends_with_ci(text, suffix)) text.remove_suffix(suffix.size());
    return std::string(trim(text));
}

}  // namespace

std::string_view device_type_name(DeviceDirection type) {
    return type == DeviceDirection::Input ? "Input" : "Output";
}

Result<AudioDevice> AudioDevice::from_name(std::string_view text) {
    if (trim(text).empty()) return make_error("Device name cannot be empty");
    if (ends_with_ci(text, "(input)"))
        return AudioDevice{strip_suffix(text, "(input)"), DeviceDirection::Input};
    if (ends_with_ci(text, "(output)"))
        return AudioDevice{strip_suffix(text, "(output)"), DeviceDirection::Output};
    return make_error("Device type (input/output) not specified in the name");
}

Json to_json(const AudioDevice& device) {
    Json out = Json::object();
    out["name"] = device.name;
    out["device_type"] = device_type_name(device.device_type);
    return out;
}

}  // namespace tavelo::audio::configuration
