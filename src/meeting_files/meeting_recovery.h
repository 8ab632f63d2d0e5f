#pragma once

// Meeting folders that a crash, a kill or a power cut left unfinished (metadata still "recording", the
// checkpoints still there) are finished at the next launch from what reached the disk: the checkpoints
// (and a last one ffmpeg closed after the program died) joined into `audio.mp4`, `transcripts.json`
// from the segment journal, `metadata.json` marked completed.

#include "util/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

struct RecoveredMeeting {
    std::filesystem::path folder;
    std::optional<std::string> meeting_name;
    double audio_seconds = 0;
    std::size_t segments = 0;
};

// Finishes every unfinished meeting folder directly under `root`; a folder another process still records
// into is left alone, and one that cannot be finished stays as it is for the next launch.
std::vector<RecoveredMeeting> recover_unfinished_meetings(
    const std::filesystem::path& root, const std::filesystem::path& ffmpeg, std::uint32_t sample_rate = 48000,
    std::chrono::milliseconds join_timeout = std::chrono::minutes(10));

// The length of a media file as ffmpeg reads it; nothing when it cannot be read.
std::optional<double> media_seconds(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace tavelo::meeting_files
