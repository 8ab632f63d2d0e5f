#pragma once

// Meeting folders whose transcript has not reached the app's database: `metadata.json` says
// `saved_in_app: false` (written at the start of every recording) until the page's save or the import at
// the next launch marks it true. Folders without the key predate the mark and are never imported.

#include "meeting_files/meeting_files.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

struct UnsavedMeeting {
    std::filesystem::path folder;
    std::optional<std::string> meeting_id;  // the meeting it was recorded for
    std::optional<std::string> meeting_name;
    double audio_seconds = 0;
    double lost_seconds = 0;  // of the audio, what a recovery could not put back
    std::vector<recording_saver::SavedTranscriptSegment> segments;  // as `transcripts.json` holds them
};

// Whether a folder whose audio is still being recovered (status "recording") may be read.
enum class AudioState : std::uint8_t { Finished, Recovering };

// `folder` (never a link) when it is finished (status "completed"; or "recording" with Recovering, once the
// recovery has written its transcript) and not yet saved in the app.
std::optional<UnsavedMeeting> read_unsaved_meeting(const std::filesystem::path& folder,
                                                   AudioState state = AudioState::Finished);
// Such folders directly under `root`, in name order.
std::vector<UnsavedMeeting> find_unsaved_meetings(const std::filesystem::path& root);

// Whether a folder directly under `root` holds a recording of `meeting_id` that has not reached the app's
// database yet and that the launch imports: finished, or left "recording" for the launch recovery (which
// finishes every such folder, with or without its checkpoints).
bool holds_unsaved_recording_of(const std::filesystem::path& root, const std::string& meeting_id);

// Marks a meeting folder directly under `root` saved into `meeting_id`. Anything else (a path outside the
// root, a folder without metadata, a folder already marked for that meeting) changes nothing.
util::Result<void> mark_meeting_saved(const std::filesystem::path& root, const std::filesystem::path& folder,
                                      const std::string& meeting_id);

}  // namespace tavelo::meeting_files
