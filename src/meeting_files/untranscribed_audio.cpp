/*
 * Handles finished recordings whose transcript stops before their audio does. A number in
 * metadata.json marks the second from which audio is still untranscribed; the scan finds folders
 * carrying it, ffmpeg decodes the audio from a given second, and the new segments go to the end of
 * transcripts.json. Appending never touches the mark, so a caller should append first and then
 * move or clear it: an interruption in between leaves the stretch marked instead of skipping it.
 * Appending does not look for duplicates, so repeating it stores the segments twice.
 */
#include "meeting_files/untranscribed_audio.h"

#include "meeting_files/ffmpeg/child_process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace fs = std::filesystem;
using recording_saver::SavedTranscriptSegment;

namespace {

std::optional<UntranscribedAudio> read_untranscribed(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
    auto metadata = read_json_object(folder / "metadata.json");
    // A folder still in "recording" is passed over even if it has the mark.
    if (!metadata || text_field(*metadata, "status") != "completed") return std::nullopt;
    auto from = metadata->find(kUntranscribedFromKey);
    if (from == metadata->end() || !from->is_number()) return std::nullopt;
    UntranscribedAudio audio;
    audio.folder = folder;
    // A mark of -2.5 becomes 0, and so does one that is not finite, which means starting again
    // from the beginning of the audio.
    audio.from_seconds = std::max(0.0, from->get<double>());
    if (!std::isfinite(audio.from_seconds)) audio.from_seconds = 0;
    // The id is handed out only once the meeting is saved in the app; before that meeting_id stays
    // empty, even if the metadata names one.
    if (metadata->value("saved_in_app", false)) audio.meeting_id = text_field(*metadata, "meeting_id");
    audio.meeting_name = text_field(*metadata, "meeting_name");
    if (auto file = read_json_object(folder / "transcripts.json"))
        audio.segments = transcript_file_segments(*file);
    return audio;
}

}  // namespace

std::vector<UntranscribedAudio> find_untranscribed_audio(const fs::path& root) {
    std::vector<UntranscribedAudio> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (auto audio = read_untranscribed(it->path())) found.push_back(std::move(*audio));
    std::sort(found.begin(), found.end(),
              [](const UntranscribedAudio& a, const UntranscribedAudio& b) { return a.folder < b.folder; });
    return found;
}

Result<std::vector<float>> read_audio_samples(const fs::path& ffmpeg, const fs::path& file,
                                              double from_seconds, std::chrono::seconds length,
                                              std::uint32_t rate_hz, std::chrono::milliseconds timeout) {
    // Placed before -i, -ss and -t apply to the input, so ffmpeg seeks there and reads no more
    // than the wanted length. The output is headerless mono 32-bit floats on stdout: 30 seconds at
    // 16000 Hz is about 480000 samples, or 1920000 bytes. The error log level keeps stderr short
    // enough to quote in the message below.
    auto run = ffmpeg::run_process(
        ffmpeg,
        {"-hide_banner", "-nostats", "-v", "error", "-ss", fmt::format("{:.3f}", from_seconds), "-t",
         std::to_string(length.count()), "-i", file.string(), "-ac", "1", "-ar", std::to_string(rate_hz),
         "-f", "f32le", "pipe:1"},
        {}, ffmpeg::StdinMode::Closed, timeout);
    if (!run) return make_error(fmt::format("Failed to read {}: {}", file.string(), run.error()));
    if (!run->status.success())
        return make_error(
            fmt::format("Failed to read {}: ffmpeg {}: {}", file.string(), run->status.text(), run->err));
    // The division drops an incomplete last sample: 10 bytes give 2 floats. Copying the bytes
    // avoids reading floats through a char buffer, and relies on a little-endian host to match
    // f32le.
    std::vector<float> samples(run->out.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), run->out.data(), samples.size() * sizeof(float));
    return samples;
}

Result<void> append_transcript_segments(const fs::path& folder,
                                        const std::vector<SavedTranscriptSegment>& segments) {
    const std::string now = rfc3339_utc(std::chrono::system_clock::now());
    // A missing or unreadable file is replaced by an empty transcript document, so the new
    // segments are still stored.
    Json file = read_json_object(folder / "transcripts.json").value_or(transcripts_file_json({}, now));
    if (!file.contains("segments") || !file["segments"].is_array()) file["segments"] = Json::array();
    // Built by the same function as a whole file, so the added segments have the same JSON shape
    // as those written by it.
    Json added = transcripts_file_json(segments, now);
    for (auto& segment : added["segments"]) file["segments"].push_back(std::move(segment));
    file["last_updated"] = now;
    // Counted from the merged array, not added to the old total: 40 stored and 3 new give 43, even
    // if the old number was wrong.
    file["total_segments"] = file["segments"].size();
    if (auto written = write_file_atomically(folder, "transcripts.json", print_pretty(file)); !written)
        return make_error(written.error_kind(),
                          fmt::format("Failed to save transcripts: {}", written.error()));
    return {};
}

// Sets the mark whether or not one exists, and keeps the other keys because the whole object is
// written back.
Result<void> move_untranscribed_mark(const fs::path& folder, double from_seconds) {
    auto metadata = read_json_object(folder / "metadata.json");
    if (!metadata) return make_error("Failed to update metadata: metadata.json cannot be read");
    (*metadata)[kUntranscribedFromKey] = from_seconds;
    if (auto written = write_file_atomically(folder, "metadata.json", print_pretty(*metadata)); !written)
        return make_error(written.error_kind(),
                          fmt::format("Failed to update metadata: {}", written.error()));
    return {};
}

Result<void> clear_untranscribed_mark(const fs::path& folder) {
    auto metadata = read_json_object(folder / "metadata.json");
    if (!metadata) return make_error("Failed to update metadata: metadata.json cannot be read");
    // With no mark there is nothing to write, so clearing twice succeeds.
    if (!metadata->contains(kUntranscribedFromKey)) return {};
    metadata->erase(kUntranscribedFromKey);
    if (auto written = write_file_atomically(folder, "metadata.json", print_pretty(*metadata)); !written)
        return make_error(written.error_kind(),
                          fmt::format("Failed to update metadata: {}", written.error()));
    return {};
}

}  // namespace tavelo::meeting_files
