#pragma once

// Meeting folders that a crash, a kill or a power cut left unfinished (metadata still "recording", the
// checkpoints still there) are finished at the next launch from what reached the disk, in two steps so
// the transcript never waits for the audio: first `transcripts.json` from the last one written and the
// segment journal; then the audio, joined from every checkpoint that reads, with what was lost of a
// damaged one salvaged or put back as silence (checkpoint_salvage.h), and `metadata.json` marked
// completed with the seconds lost.

#include "platform/fd.h"
#include "util/json.h"
#include "util/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

// An unfinished folder, held for the recovery: its recording lock is taken, so a recording running right
// now (in this process or another) is never touched.
struct UnfinishedMeeting {
    std::filesystem::path folder;
    util::Json metadata;  // as found
    platform::Fd lock;
    // Set by recover_transcript.
    std::size_t segments = 0;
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
};

// Unfinished folders directly under `root`, in name order; one that is being recorded into is left out.
std::vector<UnfinishedMeeting> find_unfinished_meetings(const std::filesystem::path& root);

// Writes `transcripts.json` (the last one, with the journal's segments over it) to the disk.
util::Result<void> recover_transcript(UnfinishedMeeting& meeting);

// Joins the audio into `audio.mp4`, marks `metadata.json` completed with what was lost and removes the
// checkpoints. An error of kind DiskFull leaves the folder as it was, for the next launch; audio that
// cannot be joined for any other reason settles the folder (completed, all of it named lost, the
// checkpoints kept for a person to look at), so no launch tries the same join again.
util::Result<RecoveredMeeting> recover_audio(const UnfinishedMeeting& meeting,
                                             const std::filesystem::path& ffmpeg,
                                             const AudioRecoveryOptions& options = {});

// The length of a media file as ffmpeg reads it; nothing when it cannot be read.
std::optional<double> media_seconds(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace tavelo::meeting_files
