#pragma once

// Meeting folders that a crash, a kill or a power cut left unfinished (metadata still "recording", the
// checkpoints still there) are finished at the next launch from what reached the disk, in two steps so
// the transcript never waits for the audio: first `transcripts.json` from the last one written and the
// segment journal; then the audio, joined from every checkpoint that reads, with what was lost of a
// damaged one salvaged or put back as silence (checkpoint_salvage.h), and `metadata.json` marked
// completed with the seconds lost. A folder whose stop ended after the join but before the metadata said
// completed (no checkpoints left, as an older build removed them first) is finished from its `audio.mp4`.
// The checkpoints always go last; a finished folder that still has them loses them at the next launch.

#include "meeting_files/file_steps.h"
#include "meeting_files/meeting_files.h"
#include "platform/fd.h"
#include "util/json.h"
#include "util/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

// An unfinished folder, held for the recovery: its recording lock is taken, so a recording running right
// now (in this process or another) is never touched. Without checkpoints there is no lock: no recording
// writes into a folder without them.
struct UnfinishedMeeting {
    std::filesystem::path folder;
    util::Json metadata;  // as found
    platform::Fd lock;
    bool has_checkpoints = true;
    // Set by recover_transcript: every segment read, whether or not the file could be rewritten.
    std::vector<recording_saver::SavedTranscriptSegment> segments;
    double transcript_end_seconds = 0;
};

struct RecoveredMeeting {
    std::filesystem::path folder;
    std::optional<std::string> meeting_name;
    std::optional<std::string> meeting_id;  // the meeting its transcript went into, once it did
    double audio_seconds = 0;
    std::size_t segments = 0;
    // Audio the recording had that is not in `audio.mp4` (silence in its place, or no file at all).
    double lost_seconds = 0;
};

struct AudioRecoveryOptions {
    std::uint32_t sample_rate = 48000;
    std::chrono::milliseconds join_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds ffmpeg_timeout = std::chrono::minutes(1);
    FileStepHook file_step;
};

// Unfinished folders directly under `root`, in name order; one that is being recorded into is left out.
std::vector<UnfinishedMeeting> find_unfinished_meetings(const std::filesystem::path& root);

// Reads the segments (the last `transcripts.json`, with the journal's over it) into `meeting` and writes
// them to `transcripts.json`; the segments are read even when the write fails.
util::Result<void> recover_transcript(UnfinishedMeeting& meeting, const FileStepHook& file_step = {});

// Notes in `metadata.json` why the folder waits for a later launch (best effort: a full disk may refuse
// even that).
void note_save_error(const std::filesystem::path& folder, const std::string& why);

// Joins the audio into `audio.mp4`, marks `metadata.json` completed with what was lost and with where the
// transcript of the kept audio ends (untranscribed_audio.h), and removes the checkpoints. An error of kind
// DiskFull leaves the folder as it was, for the next launch; audio that cannot be joined for any other reason
// settles the folder (completed, all of it named lost, the checkpoints kept for a person to look at), so no
// launch tries the same join again.
util::Result<RecoveredMeeting> recover_audio(const UnfinishedMeeting& meeting,
                                             const std::filesystem::path& ffmpeg,
                                             const AudioRecoveryOptions& options = {});

// Removes the `.checkpoints` a finished folder still has (a kill during its clean-up), unless the
// recovery kept them for a person because no audio could be made of them; `skip` leaves a folder alone.
// The folders cleaned.
std::vector<std::filesystem::path> remove_finished_leftovers(
    const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&)>& skip);

// The length of a media file as ffmpeg reads it; nothing when it cannot be read.
std::optional<double> media_seconds(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace tavelo::meeting_files
