#pragma once

// What a meeting folder holds besides the audio: `metadata.json` and `transcripts.json`, printed exactly
// (two-space indent, no final newline, shortest round-trip floats) and written through a hidden
// temporary file renamed over the target.

#include "util/json.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

namespace recording_saver {
// The `devices` of metadata.json (not the platform's device description).
struct DeviceInfo {
    std::optional<std::string> microphone;
    std::optional<std::string> system_audio;
};
}  // namespace recording_saver

// A stretch of the recording in which one lane ("Microphone" / "System") was muted, suspended, without
// blocks or silent ("muted", "suspended", "no_audio", "silent"; "server_gone" while the sound server does
// not answer), or held no captured audio because its
// device or the sound server went away, the program stood still or the server dropped audio
// ("device_gone", "server_gone", "stalled", "dropped"), in seconds of the recording; no end while it lasts.
struct QuietInterval {
    std::string lane;
    std::string cause;
    double start_seconds = 0;
    std::optional<double> end_seconds;

    bool operator==(const QuietInterval&) const = default;
};

struct MeetingMetadata {
    std::string version = "1.0";
    std::optional<std::string> meeting_id;
    std::optional<std::string> meeting_name;
    std::string created_at;
    std::optional<std::string> completed_at;
    std::optional<double> duration_seconds;
    recording_saver::DeviceInfo devices;
    std::string audio_file = "audio.mp4";
    std::string transcript_file = "transcripts.json";
    std::uint32_t sample_rate = 48000;
    std::string status = "recording";
    // False until the transcript reached the app's database (set by the page's save or by the import at the
    // next launch); absent in folders written before that mark existed, which are never imported.
    std::optional<bool> saved_in_app;
    // Why the final save failed and what of the recording was kept; absent once it saved (the recovery at
    // the next launch removes it).
    std::optional<std::string> save_error;
    // Absent from the file when no lane went quiet.
    std::vector<QuietInterval> quiet_intervals;
    // With a failed save: the seconds of audio that are in no finished checkpoint, so the recovery names the
    // same loss the stop did.
    std::optional<double> unsaved_audio_seconds;
    // Where the written transcript ends when the save gave up on speech still being transcribed: the next
    // launch transcribes the audio after it (untranscribed_audio.h). Absent otherwise.
    std::optional<double> untranscribed_from_seconds;
};

namespace recording_saver {

struct SavedTranscriptSegment {
    std::string id;  // "seg_{sequence_id}"
    std::string text;
    double audio_start_time = 0;
    double audio_end_time = 0;
    double duration = 0;
    std::string display_time;
    float confidence = 0;
    std::uint64_t sequence_id = 0;
};

// Members in declared order (the history reply).
util::Json to_json(const SavedTranscriptSegment& segment);

}  // namespace recording_saver

util::Json to_json(const MeetingMetadata& metadata);
// The whole `transcripts.json` object: keys in alphabetical order, segments' keys too.
util::Json transcripts_file_json(const std::vector<recording_saver::SavedTranscriptSegment>& segments,
                                 const std::string& last_updated);

// Pretty text as the files hold it.
std::string print_pretty(const util::Json& json);
// The text under `key` of an object read from these files; nothing when it is absent or not text.
std::optional<std::string> text_field(const util::Json& json, const char* key);
// The number under `key`; 0 when it is absent or not a number.
double number_field(const util::Json& json, const char* key);
// The segments of a `transcripts.json` object that have text, with what else each holds; none when it has
// no list of them.
std::vector<recording_saver::SavedTranscriptSegment> transcript_file_segments(const util::Json& file);

// The bytes of a file a meeting folder holds, when it is a regular file (never a link, device or pipe) of
// at most 256 MiB; nothing otherwise. Every launch reads the folders, so a damaged or planted file must
// not make it read forever or run out of memory.
std::optional<std::string> read_meeting_file(const std::filesystem::path& path);
// The JSON object such a file holds; nothing when it cannot be read or holds anything else.
std::optional<util::Json> read_json_object(const std::filesystem::path& path);

// RFC 3339 in UTC, "+00:00", with 0, 3, 6 or 9 fractional digits as the value needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// Writes `name` in `folder` atomically (platform::write_file_atomically). Errors are the system's texts,
// of kind DiskFull when the folder's file system has no room left.
util::Result<void> write_file_atomically(const std::filesystem::path& folder, const std::string& name,
                                         const std::string& bytes);

// The kind of a write into `folder` that just failed: DiskFull when its file system has (almost) no room
// left. ffmpeg gives no errno, so the file system is asked instead.
util::ErrorKind write_failure_kind(const std::filesystem::path& folder);

}  // namespace tavelo::meeting_files
