#pragma once

// Recording preferences. The user's choices (save audio, preferred devices) are kept in the app data
// folder; the folder and format are always the defaults, and the backend lives in memory only.

#include "core/commands/command_registry.h"
#include "meeting_files/meeting_folder.h"
#include "util/json.h"
#include "util/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavelo::recording {

struct RecordingPreferences {
    std::filesystem::path save_folder;
    bool auto_save = true;
    std::string file_format = "mp4";
    std::optional<std::string> system_audio_backend = std::string("coreaudio");
    std::optional<std::string> preferred_mic_device;
    std::optional<std::string> preferred_system_device;
};

RecordingPreferences default_recording_preferences();
util::Json to_json(const RecordingPreferences& preferences);

// Creates the folder (0700, with missing parents) unless something exists at the path.
util::Result<void> ensure_recordings_directory(const std::filesystem::path& path);

util::Result<RecordingPreferences> load_recording_preferences();

// Keeps `auto_save` and the preferred devices for later reads, this run and the next.
util::Result<void> store_recording_choices(const RecordingPreferences& preferences);

}  // namespace tavelo::recording

namespace tavelo::core {
template <>
struct ArgDecoder<recording::RecordingPreferences> {
    static util::Result<recording::RecordingPreferences> decode(const util::Json& value);
};
}  // namespace tavelo::core
