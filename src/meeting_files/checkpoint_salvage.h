#pragma once

// What the launch recovery makes of the checkpoints an unfinished recording left: every checkpoint that
// reads to its end and is as long as its place needs is joined as it is; of a damaged, short, missing or
// unusable one, what still decodes is kept at its place and the rest becomes silence of the lost length,
// so the joined audio is as long as the recording and the transcript's times still point at their words.
//
// Lengths come from the encoder's cutting rule: checkpoint n holds the AAC packets from the first one at
// or past n × 30 s to the first one at or past (n + 1) × 30 s, so a damaged checkpoint that a later one
// follows had that many packets. The last one is as long as what of it reads, and the joined audio ends
// there: past it nothing was saved, and no silence stands in for it. What is lost there is what the failed
// stop named, or else as far as the transcript goes (at most one checkpoint's length, after a kill).

#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

struct SalvagedCheckpoints {
    // To join, in order: checkpoints as they are and replacements written into the checkpoint folder.
    std::vector<std::filesystem::path> pieces;
    double lost_seconds = 0;
    // What was lost where, one text per checkpoint ("audio_chunk_000.mp4 (damaged): 15.2 s").
    std::vector<std::string> losses;
};

struct SalvageOptions {
    std::uint32_t sample_rate = 48000;
    // Where the transcript ends on the recording's clock; 0 when it has nothing.
    double transcript_end_seconds = 0;
    // What a failed stop named as not saved (no finished checkpoint holds it); none after a kill.
    std::optional<double> unsaved_seconds;
    // Checkpoint numbers above this are not this recording's (the time since the start rules them out).
    std::uint32_t max_number = 0;
    std::chrono::milliseconds ffmpeg_timeout{60'000};
};

// Plans and writes the pieces. Fails only when a replacement cannot be written (the error's kind says
// DiskFull for a full disk); a checkpoint that does not read is never an error.
util::Result<SalvagedCheckpoints> salvage_checkpoints(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& checkpoints,
                                                      const SalvageOptions& options);

}  // namespace tavelo::meeting_files
