/*
 * Builds the recording preferences from three sources and writes back just one of them. A load
 * starts from the defaults, takes the backend from the running configuration, then lays the
 * choices read from a JSON file over both. A store writes those choices alone, so a different
 * folder or format passed to it is gone at the next load. The argument decoder turns what a page
 * sends into the same struct, and its six field names are the keys that to_json emits, so the two
 * must change together.
 */
#include "recording/recording_preferences.h"

#include "audio/capture_backend.h"
#include "core/logging/log.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

using audio::backend_config;
using audio::backend_id;
using meeting_files::get_default_recordings_folder;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_preferences";
namespace fs = std::filesystem;

// Gives no path when the data directory cannot be resolved: the reader then keeps the defaults,
// while the writer reports an error.
std::optional<fs::path> choices_file() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "recording_preferences.json";
}

// A missing key, a null and a value of another type all give no value, so the null stored for an
// unset device reads back as unset.
std::optional<std::string> text_or_null(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing or unreadable file leaves the defaults: the choices are a convenience, never a reason to fail.
void apply_stored_choices(RecordingPreferences& preferences) {
    auto file = choices_file();
    if (!file) return;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // With exceptions turned off, broken or empty text parses to a discarded value, which is not
    // an object and so takes the warning path below.
    Json json = Json::parse(text, nullptr, false);
    if (!json.is_object()) {
        LOG_WARN("Ignoring unreadable recording preferences file");
        return;
    }
    // The keys are tested one by one: with "auto_save" holding the text "yes" the default true
    // stays, yet a valid device name beside it is still used.
    if (auto it = json.find("auto_save"); it != json.end() && it->is_boolean())
        preferences.auto_save = it->get<bool>();
    preferences.preferred_mic_device = text_or_null(json, "preferred_mic_device");
    preferences.preferred_system_device = text_or_null(json, "preferred_system_device");
}
}  // namespace

RecordingPreferences default_recording_preferences() {
    RecordingPreferences preferences;
    preferences.save_folder = get_default_recordings_folder();
    return preferences;
}

Json to_json(const RecordingPreferences& preferences) {
    auto optional_text = [](const std::optional<std::string>& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    Json json = Json::object();
    json["save_folder"] = preferences.save_folder.string();
    json["auto_save"] = preferences.auto_save;
    json["file_format"] = preferences.file_format;
    json["system_audio_backend"] = optional_text(preferences.system_audio_backend);
    json["preferred_mic_device"] = optional_text(preferences.preferred_mic_device);
    json["preferred_system_device"] = optional_text(preferences.preferred_system_device);
    return json;
}

Result<void> ensure_recordings_directory(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as existing and
    // nothing is created. A status that cannot be read counts as absent, which leaves it to the
    // creation below to report the error.
    if (fs::exists(fs::symlink_status(path, ec))) return {};
    auto created = platform::create_private_dirs(path);
    if (!created) return created;
    LOG_INFO("Created recordings directory: {:?}", path.string());
    return {};
}

Result<RecordingPreferences> load_recording_preferences() {
    RecordingPreferences preferences = default_recording_preferences();
    // Replaces the struct's initial "coreaudio" with the backend in force, so a page shows what a
    // capture would use and not a constant.
    preferences.system_audio_backend = std::string(backend_id(backend_config().get()));
    apply_stored_choices(preferences);
    LOG_INFO("Loaded recording preferences: save_folder={:?}, auto_save={}, format={}",
             preferences.save_folder.string(), preferences.auto_save, preferences.file_format);
    return preferences;
}

Result<void> store_recording_choices(const RecordingPreferences& preferences) {
    auto file = choices_file();
    if (!file) return make_error("could not resolve the data directory");
    if (auto made = platform::create_private_dirs(file->parent_path()); !made) return made;
    auto optional_text = [](const std::optional<std::string>& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    // The whole file is replaced by these three keys, which must stay the ones
    // apply_stored_choices looks up.
    Json json = {{"auto_save", preferences.auto_save},
                 {"preferred_mic_device", optional_text(preferences.preferred_mic_device)},
                 {"preferred_system_device", optional_text(preferences.preferred_system_device)}};
    return platform::write_file_atomically(*file, json.dump());
}

}  // namespace tavelo::recording

namespace tavelo::core {

Result<recording::RecordingPreferences> ArgDecoder<recording::RecordingPreferences>::decode(
    const Json& value) {
    static constexpr const char* kFields[] = {"save_folder",          "auto_save",
                                              "file_format",          "system_audio_backend",
                                              "preferred_mic_device", "preferred_system_device"};
    // Points into `value` in kFields order, whichever shape arrived; null marks a key the object
    // lacks. An array must have all six elements, so its unset options have to be sent as null.
    const Json* values[6] = {};
    if (value.is_array()) {
        if (value.size() != 6)
            return make_error(fmt::format(
                "invalid length {}, expected struct RecordingPreferences with 6 elements", value.size()));
        for (std::size_t i = 0; i < 6; ++i) values[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 6; ++i)
            if (auto it = value.find(kFields[i]); it != value.end()) values[i] = &*it;
    } else {
        return make_error(invalid_type(value, "struct RecordingPreferences"));
    }
    // Only the first three fields are required: an object with just save_folder and auto_save is
    // refused with "missing field `file_format`".
    for (std::size_t i = 0; i < 3; ++i)
        if (!values[i]) return make_error(fmt::format("missing field `{}`", kFields[i]));

    recording::RecordingPreferences preferences;
    auto folder = ArgDecoder<std::string>::decode(*values[0]);
    if (!folder) return std::move(folder).take_error();
    preferences.save_folder = std::move(folder).value();
    auto auto_save = ArgDecoder<bool>::decode(*values[1]);
    if (!auto_save) return std::move(auto_save).take_error();
    preferences.auto_save = *auto_save;
    auto format = ArgDecoder<std::string>::decode(*values[2]);
    if (!format) return std::move(format).take_error();
    preferences.file_format = std::move(format).value();
    std::optional<std::string>* optionals[] = {&preferences.system_audio_backend,
                                               &preferences.preferred_mic_device,
                                               &preferences.preferred_system_device};
    // Index i pairs with values[3 + i], so i = 1 reads values[4], the microphone. Absent and null
    // both clear the field, which also removes the struct's initial backend: a caller can then
    // tell "no backend sent" from "coreaudio sent".
    for (std::size_t i = 0; i < 3; ++i) {
        *optionals[i] = std::nullopt;
        if (!values[3 + i] || values[3 + i]->is_null()) continue;
        auto text = ArgDecoder<std::string>::decode(*values[3 + i]);
        if (!text) return std::move(text).take_error();
        *optionals[i] = std::move(text).value();
    }
    return preferences;
}

}  // namespace tavelo::core
