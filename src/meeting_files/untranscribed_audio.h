#pragma once

// Audio a recovered recording kept past its last transcript segment: a kill just after a stop leaves the
// last words in the checkpoints before their transcription reached the journal. The launch recovery marks
// the folder (`untranscribed_from_seconds`) in the same write that says it is completed, so no kill between
// the two loses the mark; it moves on as pieces of that audio are transcribed into `transcripts.json`, and
// goes once the last piece is.

#include "meeting_files/meeting_files.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

inline constexpr const char* kUntranscribedFromKey = "untranscribed_from_seconds";

struct UntranscribedAudio {
    std::filesystem::path folder;
    double from_seconds = 0;                // the end of the last stored segment, on the recording's clock
    std::optional<std::string> meeting_id;  // the meeting its transcript went into, once it did
    std::optional<std::string> meeting_name;
    std::vector<recording_saver::SavedTranscriptSegment> segments;  // as `transcripts.json` holds them
};

// Completed folders directly under `root` that carry the mark, in name order.
std::vector<UntranscribedAudio> find_untranscribed_audio(const std::filesystem::path& root);

// At most `length` of `file`'s sound from `from_seconds` on, mono at `rate_hz` (fewer samples at its end).
util::Result<std::vector<float>> read_audio_samples(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& file, double from_seconds,
                                                    std::chrono::seconds length, std::uint32_t rate_hz,
                                                    std::chrono::milliseconds timeout);

// Adds `segments` after those the folder's `transcripts.json` holds.
util::Result<void> append_transcript_segments(
    const std::filesystem::path& folder,
    const std::vector<recording_saver::SavedTranscriptSegment>& segments);
// Moves the mark to `from_seconds`: the kept audio before it is transcribed and its segments stored.
util::Result<void> move_untranscribed_mark(const std::filesystem::path& folder, double from_seconds);
// Takes the mark off the folder: its kept audio is transcribed.
util::Result<void> clear_untranscribed_mark(const std::filesystem::path& folder);

}  // namespace tavelo::meeting_files
