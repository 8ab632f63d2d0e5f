#pragma once

// Which meeting of the app a recording belongs to, from its start to its save: the page names it at the
// start; the stop remembers the folder until the pages' save (or the import at the next launch) has put
// the transcript into the database.

#include "util/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

// Names the meeting for the starts made on this thread while the scope lives: the start commands run the
// start synchronously, so the id reaches the saver without widening every start signature.
class StartMeetingScope {
public:
    explicit StartMeetingScope(std::optional<std::string> meeting_id);
    ~StartMeetingScope();
    StartMeetingScope(const StartMeetingScope&) = delete;
    StartMeetingScope& operator=(const StartMeetingScope&) = delete;

private:
    std::optional<std::string> previous_;
};
std::optional<std::string> start_meeting_id();

// A page argument becomes a meeting id only when it looks like one: bounded printable text.
std::optional<std::string> checked_meeting_id(std::optional<std::string> text);

inline constexpr const char* kMeetingHasRecordingText = "This interview already has a recording";

// A second take into an interview would move its folder and mix both transcripts: refused when the stored
// meeting names a folder or has segments, when this launch's stopped recording of it is not saved yet, or
// when a folder of the recordings holds a take of it that no save or import has stored yet. Read from the
// database and the disk, since the page asking may be showing an older state.
util::Result<void> check_meeting_unrecorded(core::AppHandle& app, const std::string& meeting_id);

struct StoppedRecording {
    std::optional<std::string> folder_path;
    std::optional<std::string> meeting_name;
    std::optional<std::string> meeting_id;
};

// The stop records it; the pages read it when they missed `recording-stopped`; a save of that folder
// forgets it.
void remember_stopped_recording(StoppedRecording stopped);
std::optional<StoppedRecording> last_stopped_recording();
void forget_stopped_recording(const std::filesystem::path& folder);

// Folders this process recorded into: the launch import leaves them to the pages.
void note_recorded_folder(const std::filesystem::path& folder);
bool recorded_this_launch(const std::filesystem::path& folder);

}  // namespace tavelo::recording
