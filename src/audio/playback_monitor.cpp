/*
 * Describes the current default output device by asking the platform for it and guessing the rest
 * from its name. get_active_audio_output lower-cases the name once and searches it for fixed
 * words, separately for the Bluetooth flag and the device type; to_json turns the result into an
 * object.
 */
#include "audio/playback_monitor.h"

#include "audio/text_match.h"
#include "core/logging/log.h"

#include <array>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::playback_monitor";
// Matched anywhere inside the lower-cased name, so entries in these tables must be lower case
// themselves.
constexpr std::array<std::string_view, 9> kBluetoothWords = {
    "airpods", "bluetooth", "wireless", "wh-", "beats", "bose", "jabra", "jbl", "anker"};
constexpr std::array<std::string_view, 2> kSpeakerWords = {"speaker", "display"};
constexpr std::array<std::string_view, 3> kHeadphoneWords = {"headphone", "airpod", "earbud"};
}  // namespace

Json to_json(const AudioOutputInfo& info) {
    Json out = Json::object();
    out["device_name"] = info.device_name;
    out["is_bluetooth"] = info.is_bluetooth;
    // An unknown rate becomes null, so the key is present either way.
    out["sample_rate"] = info.sample_rate ? Json(*info.sample_rate) : Json(nullptr);
    out["device_type"] = info.device_type;
    return out;
}

Result<AudioOutputInfo> get_active_audio_output(AudioPlatform& platform) {
    auto output = platform.default_output_device();
    if (!output) return std::move(output).take_error();
    // A call that succeeds can still carry no device; turning that into an error here makes the
    // double dereference below valid.
    if (!*output) return make_error("No default output device found");
    const DeviceInfo& device = **output;

    AudioOutputInfo info;
    info.device_name = device.name.value_or("Unknown");
    if (device.output_config) info.sample_rate = device.output_config->sample_rate_hz;
    const std::string lower = ascii_lower(info.device_name);
    info.is_bluetooth = !first_contained(lower, kBluetoothWords).empty();
    // Speaker words win: "bluetooth headphone speaker" gives is_bluetooth true and the type
    // Speaker.
    if (!first_contained(lower, kSpeakerWords).empty())
        info.device_type = "Speaker";
    else if (!first_contained(lower, kHeadphoneWords).empty())
        info.device_type = "Headphones";
    else
        info.device_type = "Unknown";
    LOG_DEBUG("Active output device: {} (Bluetooth: {}, Type: {}, Rate: {} Hz)", info.device_name,
              info.is_bluetooth, info.device_type,
              info.sample_rate ? fmt::format("Some({})", *info.sample_rate) : "None");
    return info;
}

}  // namespace tavelo::audio
