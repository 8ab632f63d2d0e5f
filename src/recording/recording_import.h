#pragma once

// A finished recording whose transcript never reached the database (the program was killed before the
// pages saved it, or the crash recovery finished it) becomes part of its meeting at the next launch, once.
// The pages hear of each such recording through a notice the core keeps until a page takes it.

#include "meeting_files/file_steps.h"
#include "meeting_files/meeting_files.h"
#include "util/json.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::meeting_files {
struct RecoveredMeeting;
struct UnsavedMeeting;
struct UntranscribedAudio;
}  // namespace tavelo::meeting_files

namespace tavelo::recording {

// Imports every unsaved finished folder under `root` into the database, and each of `recovering`
// (unfinished, its segments as the launch recovery read them whatever the disk let it write, its audio not
// yet joined); returns the meeting each went into, by folder. Each finished folder imported gives a notice
// naming the seconds its `audio.mp4` holds (read with `ffmpeg` when there is one); those of `recovering`
// get theirs from the recovery once their audio is settled. `file_step` is told after each import.
std::map<std::filesystem::path, std::string> import_unsaved_recordings(
    core::AppHandle& app, const std::filesystem::path& root,
    const std::vector<meeting_files::UnsavedMeeting>& recovering,
    const std::optional<std::filesystem::path>& ffmpeg, const meeting_files::FileStepHook& file_step = {});

// Stores `segments` (what the folder's `transcripts.json` holds now) into the meeting a recovered folder
// went into, after audio it kept past its last segment was transcribed: only those not stored yet become
// rows. The meeting, or nothing when the database is not open or refuses; the caller rings
// `recording-imported` once the folder is settled.
std::optional<std::string> import_recovered_segments(
    core::AppHandle& app, const meeting_files::UntranscribedAudio& audio,
    const std::vector<meeting_files::recording_saver::SavedTranscriptSegment>& segments);
// `recording-imported` {folder_path, meeting_id}: a page showing that meeting or the list reads it again.
void announce_recording_imported(core::AppHandle& app, const std::filesystem::path& folder,
                                 const std::string& meeting_id);

// The notice of a recording the launch recovery finished.
util::Json recovery_notice(const meeting_files::RecoveredMeeting& meeting);

// The stopped recording that no page has saved yet goes into its meeting now, as the launch import would
// put it, so the next launch finds nothing to import: when the program is ending after a stop of its own
// (the window closed, Quit, a signal), and when the page that stopped it ended before it could save. Every
// import rings `recording-imported` {folder_path, meeting_id}; the meeting and its segment count, or
// nothing when no such recording is held.
struct StoredRecording {
    std::string meeting_id;
    std::size_t segments = 0;
};
std::optional<StoredRecording> import_stopped_recording(core::AppHandle& app);

// The pages saved `folder_path` into `meeting_id`: mark the folder so it is never imported.
void note_transcript_saved(const std::string& folder_path, const std::string& meeting_id);

// Keeps the notice for the pages and rings `recording-recovered` with it.
void post_recovery_notice(core::AppHandle& app, util::Json notice);
// The notices no page has taken yet; each is returned once.
util::Json take_recovery_notices();

}  // namespace tavelo::recording
