#pragma once

// Recording preferences: never stored. Reading gives the defaults with the capture backend in effect;
// writing applies only the backend choice.

#include "core/commands/command_registry.h"
#include "util/json.h"
#include "util/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavelo::audio {

struct RecordingPreferences {
    std::filesystem::path save_folder;
    bool auto_save = true;
    std::string file_format = "mp4";
    std::optional<std::string> system_audio_backend = std::string("coreaudio");
    std::optional<std::string> preferred_mic_device;
    std::optional<std::string> preferred_system_device;
};

RecordingPreferences default_recording_preferences();
Json to_json(const RecordingPreferences& preferences);

// $XDG_VIDEOS_DIR/Tavelo, else ~/Videos/Tavelo, else "Tavelo" in the working directory. Creates nothing.
std::filesystem::path get_default_recordings_folder();

// Creates the folder (0700, with missing parents) unless something exists at the path.
Result<void> ensure_recordings_directory(const std::filesystem::path& path);

Result<RecordingPreferences> load_recording_preferences();

}  // namespace tavelo::audio

namespace tavelo {
template <>
struct ArgDecoder<audio::RecordingPreferences> {
    static Result<audio::RecordingPreferences> decode(const Json& value);
};
}  // namespace tavelo
