#include "meeting_files/meeting_recovery.h"

#include "core/logging/log.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "meeting_files/incremental_audio_saver.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/recording_saver.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";
namespace fs = std::filesystem;
using recording_saver::SavedTranscriptSegment;

constexpr std::chrono::seconds kProbeTimeout{60};

std::optional<Json> read_json_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    Json json = Json::parse(text.str(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// Holds the folder's recording lock for the recovery; fails while a live recording holds it.
class FolderLock {
public:
    explicit FolderLock(const fs::path& checkpoints)
        : fd_(::open((checkpoints / kRecordingLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        held_ = fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
    }
    bool held() const { return held_; }

private:
    platform::Fd fd_;
    bool held_ = false;
};

std::optional<std::uint32_t> number_between(const std::string& name, std::string_view prefix,
                                            std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

// A checkpoint left under its temporary name is kept when ffmpeg can read it to the end (the encoder
// closes it normally when our end of its pipe goes away).
bool readable(const fs::path& ffmpeg, const fs::path& file) {
    auto run = ffmpeg::run_process(
        ffmpeg,
        {"-hide_banner", "-nostats", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}, {},
        ffmpeg::StdinMode::Closed, kProbeTimeout);
    return run && run->status.success();
}

std::vector<fs::path> checkpoint_files(const fs::path& ffmpeg, const fs::path& checkpoints) {
    std::map<std::uint32_t, fs::path> finished;
    std::map<std::uint32_t, fs::path> unfinished;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(checkpoints, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (auto number = number_between(name, "audio_chunk_", ".mp4"))
            finished[*number] = entry.path();
        else if (auto temp = number_between(name, ".audio_chunk_", ".mp4.tmp"))
            unfinished[*temp] = entry.path();
    }
    for (const auto& [number, path] : unfinished) {
        if (finished.contains(number)) continue;
        if (readable(ffmpeg, path))
            finished[number] = path;
        else
            LOG_WARN("Unreadable unfinished checkpoint left out: {}", path.string());
    }
    std::vector<fs::path> files;
    files.reserve(finished.size());
    for (const auto& [number, path] : finished) files.push_back(path);
    return files;
}

std::optional<SavedTranscriptSegment> segment_from_json(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    try {
        SavedTranscriptSegment segment;
        segment.sequence_id = json.at("sequence_id").get<std::uint64_t>();
        segment.id = json.value("id", fmt::format("seg_{}", segment.sequence_id));
        segment.text = json.at("text").get<std::string>();
        segment.audio_start_time = json.value("audio_start_time", 0.0);
        segment.audio_end_time = json.value("audio_end_time", 0.0);
        segment.duration = json.value("duration", 0.0);
        segment.display_time = json.value("display_time", std::string());
        segment.confidence = json.value("confidence", 0.0f);
        return segment;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void keep_segment(std::vector<SavedTranscriptSegment>& segments, SavedTranscriptSegment segment) {
    auto found = std::find_if(segments.begin(), segments.end(),
                              [&](const auto& held) { return held.sequence_id == segment.sequence_id; });
    if (found != segments.end())
        *found = std::move(segment);
    else
        segments.push_back(std::move(segment));
}

// The last `transcripts.json`, then the journal over it (it may hold segments the file missed); a line cut
// short by the crash is skipped.
std::vector<SavedTranscriptSegment> saved_segments(const fs::path& folder) {
    std::vector<SavedTranscriptSegment> segments;
    if (auto file = read_json_file(folder / "transcripts.json"); file && file->is_object()) {
        if (auto list = file->find("segments"); list != file->end() && list->is_array())
            for (const auto& item : *list)
                if (auto segment = segment_from_json(item)) keep_segment(segments, std::move(*segment));
    }
    std::ifstream journal(folder / ".checkpoints" / kSegmentJournalName, std::ios::binary);
    std::string line;
    while (std::getline(journal, line)) {
        Json json = Json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;
        if (auto segment = segment_from_json(json)) keep_segment(segments, std::move(*segment));
    }
    return segments;
}

Result<RecoveredMeeting> recover_folder(const fs::path& folder, Json metadata, const fs::path& ffmpeg,
                                        std::uint32_t sample_rate, std::chrono::milliseconds join_timeout) {
    const fs::path checkpoints = folder / ".checkpoints";
    RecoveredMeeting recovered;
    recovered.folder = folder;
    if (auto name = metadata.find("meeting_name"); name != metadata.end() && name->is_string())
        recovered.meeting_name = name->get<std::string>();

    const fs::path audio = folder / "audio.mp4";
    const auto files = checkpoint_files(ffmpeg, checkpoints);
    if (!files.empty()) {
        if (auto joined = join_checkpoints(ffmpeg, files, checkpoints / "concat_list.txt", audio, sample_rate,
                                           join_timeout);
            !joined)
            return make_error(fmt::format("Failed to join the checkpoints: {}", joined.error()));
    }
    std::error_code ec;
    if (fs::exists(audio, ec)) recovered.audio_seconds = media_seconds(ffmpeg, audio).value_or(0.0);

    const auto segments = saved_segments(folder);
    recovered.segments = segments.size();
    const std::string now = rfc3339_utc(std::chrono::system_clock::now());
    if (auto written = write_file_atomically(folder, "transcripts.json",
                                             print_pretty(transcripts_file_json(segments, now)));
        !written)
        return make_error(fmt::format("Failed to save transcripts: {}", written.error()));
    metadata["status"] = "completed";
    metadata.erase("save_error");
    metadata["completed_at"] = now;
    metadata["duration_seconds"] = recovered.audio_seconds;
    if (auto written = write_file_atomically(folder, "metadata.json", print_pretty(metadata)); !written)
        return make_error(fmt::format("Failed to update metadata: {}", written.error()));
    return recovered;
}

}  // namespace

std::optional<double> media_seconds(const fs::path& ffmpeg, const fs::path& file) {
    // ffmpeg without an output reads the header, prints "Duration: HH:MM:SS.ss" and exits unsuccessfully.
    auto run = ffmpeg::run_process(ffmpeg, {"-hide_banner", "-i", file.string()}, {},
                                   ffmpeg::StdinMode::Closed, kProbeTimeout);
    if (!run) return std::nullopt;
    const auto at = run->err.find("Duration: ");
    if (at == std::string::npos) return std::nullopt;
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(run->err.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::vector<RecoveredMeeting> recover_unfinished_meetings(const fs::path& root, const fs::path& ffmpeg,
                                                          std::uint32_t sample_rate,
                                                          std::chrono::milliseconds join_timeout) {
    std::vector<RecoveredMeeting> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const fs::path& folder = entry.path();
        const fs::path checkpoints = folder / ".checkpoints";
        if (!fs::is_directory(checkpoints, ec) || fs::is_symlink(checkpoints, ec)) continue;
        auto metadata = read_json_file(folder / "metadata.json");
        if (!metadata || !metadata->is_object() || metadata->value("status", std::string()) != "recording")
            continue;
        FolderLock lock(checkpoints);
        if (!lock.held()) continue;  // recording right now, in this process or another

        LOG_INFO("Finishing an unfinished recording: {}", folder.string());
        auto recovered = recover_folder(folder, std::move(*metadata), ffmpeg, sample_rate, join_timeout);
        if (!recovered) {
            LOG_ERROR("Could not finish the unfinished recording {}: {}", folder.string(), recovered.error());
            continue;
        }
        fs::remove_all(checkpoints, ec);
        if (ec) LOG_WARN("Failed to clean up checkpoints directory: {}", ec.message());
        LOG_INFO("✅ Recovered recording {}: {:.2f} s of audio, {} transcript segments", folder.string(),
                 recovered->audio_seconds, recovered->segments);
        out.push_back(std::move(recovered).value());
    }
    return out;
}

}  // namespace tavelo::meeting_files
