/*
 * Brings meeting folders left in the state "recording" to a settled end, working only from what is
 * on disk. find_unfinished_meetings hands out each folder with its lock, recover_transcript fills
 * in the segments and the second where they end, and recover_audio uses both, so it has to run
 * after the transcript step. The lock stays held for as long as the UnfinishedMeeting lives.
 * Writing the metadata as completed is the turning point: checkpoints are removed only after it,
 * so an interruption before it leaves the folder to be found again, and one after it leaves work
 * for remove_finished_leftovers.
 */
#include "meeting_files/meeting_recovery.h"

#include "core/logging/log.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/checkpoint_salvage.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "meeting_files/incremental_audio_saver.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/recording_saver.h"
#include "meeting_files/untranscribed_audio.h"
#include "platform/atomic_file.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <ctime>

using tavelo::util::ErrorKind;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";
namespace fs = std::filesystem;
using recording_saver::SavedTranscriptSegment;

// Limits only the header read in media_seconds; salvage and join take their limits from
// AudioRecoveryOptions.
constexpr std::chrono::seconds kProbeTimeout{60};
// Set on a folder settled without audio: its checkpoints are kept for a person, never cleaned up.
constexpr const char* kCheckpointsKeptKey = "checkpoints_kept";
// Checkpoint numbers a day of recording reaches; more only when the start time says the recording ran
// that long.
constexpr std::uint32_t kDayOfCheckpoints = 24 * 3600 / kCheckpointSeconds;

// The lock a live recording holds on its folder; invalid while one does.
platform::Fd take_folder_lock(const fs::path& checkpoints) {
    // O_CREAT lets a folder without a lock file be held too. An flock belongs to the open file, so
    // a second open in the same process conflicts as well, and the system drops the lock when the
    // holder dies, so a crash leaves none behind.
    platform::Fd fd(::open((checkpoints / kRecordingLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB gives up at once instead of waiting for a recording to end. A failed open and a held
    // lock both come back as an invalid descriptor, and the callers leave the folder alone in
    // either case.
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

// Only the number and the text are required. A missing optional field takes its default, so
// {"sequence_id": 7, "text": "hi"} gets the id "seg_7" and times of 0, but a field present with
// the wrong type throws and drops the whole segment.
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

// Keeps one segment for each sequence_id, the latest given. A replacement stays in the place of
// the one it replaces: 1, 2 followed by a new 2 and then 3 gives 1, new 2, 3.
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
    // A missing or unreadable file is no error here; the list then starts empty and the journal
    // alone fills it.
    if (auto file = read_json_object(folder / "transcripts.json")) {
        if (auto list = file->find("segments"); list != file->end() && list->is_array())
            for (const auto& item : *list)
                if (auto segment = segment_from_json(item)) keep_segment(segments, std::move(*segment));
    }
    // Read second on purpose: keep_segment lets the later one win, and the recording appends to
    // the journal before it rewrites transcripts.json.
    const std::string journal = read_meeting_file(folder / ".checkpoints" / kSegmentJournalName).value_or("");
    for (std::size_t at = 0; at < journal.size();) {
        // Without a further newline find returns npos, which min turns into the end of the text,
        // so a complete last line that lacks its newline is still read.
        const std::size_t end = std::min(journal.find('\n', at), journal.size());
        const std::string_view line(journal.data() + at, end - at);
        at = end + 1;
        // The false makes bad JSON come back as a discarded value instead of an exception, so one
        // broken line costs only itself.
        Json json = Json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;
        if (auto segment = segment_from_json(json)) keep_segment(segments, std::move(*segment));
    }
    return segments;
}

// The highest checkpoint number the recording can have reached by now.
std::uint32_t max_checkpoint_number(const Json& metadata) {
    // Gives the salvage an upper bound for plausible checkpoint numbers. The start time can only
    // raise the bound above a day's worth, never lower it, so a wrong or missing date does not
    // shut out the numbers of an ordinary recording.
    std::tm start{};
    const auto created = text_field(metadata, "created_at").value_or("");
    // All six fields must be read or the day's bound is used; whatever follows the seconds is
    // ignored.
    if (std::sscanf(created.c_str(), "%d-%d-%dT%d:%d:%d", &start.tm_year, &start.tm_mon, &start.tm_mday,
                    &start.tm_hour, &start.tm_min, &start.tm_sec) != 6)
        return kDayOfCheckpoints;
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. timegm then
    // reads the fields as UTC, whatever the local time zone is.
    start.tm_year -= 1900;
    start.tm_mon -= 1;
    const double elapsed = std::difftime(std::time(nullptr), ::timegm(&start));
    // A clock set back since the start makes the elapsed time zero or negative, which says nothing
    // about the length.
    if (!(elapsed > 0)) return kDayOfCheckpoints;
    // The added 2 leaves room for a checkpoint just begun and for rounding. Were checkpoints 30 s
    // long, 48 hours would give 172800 / 30 + 2 = 5762 against a day's 2880. The cap of 4e9 keeps
    // the value inside 32 bits, as converting a larger double would be undefined.
    return std::max<std::uint32_t>(
        kDayOfCheckpoints, static_cast<std::uint32_t>(std::min(elapsed / kCheckpointSeconds + 2, 4e9)));
}

// Starts from the metadata passed in, so keys not touched here survive. Both ways of recovering
// audio end in this write, and a caller may remove checkpoints only once it has succeeded.
Result<void> write_completed(const fs::path& folder, Json metadata, double duration, double lost,
                             const std::vector<std::string>& losses, bool checkpoints_kept) {
    metadata["status"] = "completed";
    if (checkpoints_kept)
        metadata[kCheckpointsKeptKey] = true;
    else
        metadata.erase(kCheckpointsKeptKey);
    // A failed stop leaves these two keys; the loss found by the recovery takes their place.
    metadata.erase("save_error");
    metadata.erase("unsaved_audio_seconds");
    metadata["completed_at"] = rfc3339_utc(std::chrono::system_clock::now());
    metadata["duration_seconds"] = duration;
    // Rounded to milliseconds, so 2.34567 is stored as 2.346.
    metadata["lost_audio_seconds"] = std::round(lost * 1000) / 1000;
    if (losses.empty())
        metadata.erase("lost_audio");
    else
        metadata["lost_audio"] = fmt::format("{}", fmt::join(losses, "; "));
    if (auto written = write_file_atomically(folder, "metadata.json", print_pretty(metadata)); !written)
        return make_error(written.error_kind(),
                          fmt::format("Failed to update metadata: {}", written.error()));
    return {};
}

// Deletes only the pieces whose names start with ".salvaged_" and leaves the other checkpoint
// files, so a later attempt can start again from them.
void remove_salvaged_pieces(const fs::path& checkpoints) {
    std::error_code ec;
    for (fs::directory_iterator it(checkpoints, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(".salvaged_")) fs::remove(it->path(), ec);
}

}  // namespace

std::optional<double> media_seconds(const fs::path& ffmpeg, const fs::path& file) {
    // ffmpeg without an output reads the header, prints "Duration: HH:MM:SS.ss" and exits unsuccessfully.
    auto run = ffmpeg::run_process(ffmpeg, {"-hide_banner", "-i", file.string()}, {},
                                   ffmpeg::StdinMode::Closed, kProbeTimeout);
    // Only a run that gave no result ends here. The unsuccessful exit is expected, so the answer
    // is looked for in the error output.
    if (!run) return std::nullopt;
    const auto at = run->err.find("Duration: ");
    if (at == std::string::npos) return std::nullopt;
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    // The 10 skips "Duration: " itself. "00:01:30.50" gives 0 * 3600 + 1 * 60 + 30.5 = 90.5, while
    // "N/A", printed when the length is unknown, matches no number and gives nothing.
    if (std::sscanf(run->err.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::vector<UnfinishedMeeting> find_unfinished_meetings(const fs::path& root) {
    std::vector<UnfinishedMeeting> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from the error code of the walk, so one entry that cannot be examined does
        // not end the search.
        std::error_code entry_ec;
        // is_directory follows links, so a link to a directory needs the second test to be left
        // out.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        const fs::path& folder = it->path();
        const fs::path checkpoints = folder / ".checkpoints";
        // symlink_status does not follow links: a link named .checkpoints counts as something
        // other than a directory, and the folder is passed over. A name that does not exist goes
        // on as a folder without checkpoints.
        const auto checkpoints_status = fs::symlink_status(checkpoints, entry_ec);
        const bool has_checkpoints = fs::is_directory(checkpoints_status);
        // Anything else under that name (a file, a link) is not ours to read or remove.
        if (!has_checkpoints && fs::exists(checkpoints_status)) continue;
        auto metadata = read_json_object(folder / "metadata.json");
        if (!metadata) {
            if (has_checkpoints)
                LOG_WARN("The recording in {} has no readable metadata.json; its folder is left as it is",
                         folder.string());
            continue;
        }
        if (text_field(*metadata, "status") != "recording") continue;
        platform::Fd lock;
        if (has_checkpoints) {
            // Held from here until the entry is destroyed, since it moves into the
            // UnfinishedMeeting below.
            lock = take_folder_lock(checkpoints);
            if (!lock) continue;  // recording right now, in this process or another
        }
        found.push_back(
            UnfinishedMeeting{folder, std::move(*metadata), std::move(lock), has_checkpoints, {}, 0});
    }
    // Directory iteration has no set order; sorting makes it the same at each launch.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
    return found;
}

Result<void> recover_transcript(UnfinishedMeeting& meeting, const FileStepHook& file_step) {
    // Stored before the write is tried, so after an error the caller still has the segments and
    // their end.
    meeting.segments = saved_segments(meeting.folder);
    meeting.transcript_end_seconds = 0;
    // Takes the highest end, not that of the last segment, because the list need not be in time
    // order: ends of 12.5, 30 and 21 give 30. A value that is not finite would spoil the seconds
    // later written as lost or as the transcript's end.
    for (const auto& segment : meeting.segments)
        if (std::isfinite(segment.audio_end_time))
            meeting.transcript_end_seconds = std::max(meeting.transcript_end_seconds, segment.audio_end_time);
    const std::string now = rfc3339_utc(std::chrono::system_clock::now());
    if (auto written = write_file_atomically(meeting.folder, "transcripts.json",
                                             print_pretty(transcripts_file_json(meeting.segments, now)));
        !written)
        return make_error(written.error_kind(),
                          fmt::format("Failed to save transcripts: {}", written.error()));
    reached(file_step, file_step::kRecoveryTranscript);
    return {};
}

// Changes one key of the metadata as it is on disk now and leaves the status alone, so a folder
// still "recording" is found again.
void note_save_error(const fs::path& folder, const std::string& why) {
    auto metadata = read_json_object(folder / "metadata.json");
    if (!metadata) return;
    (*metadata)["save_error"] = why;
    if (auto written = write_file_atomically(folder, "metadata.json", print_pretty(*metadata)); !written)
        LOG_WARN("Could not note the failed save in {}: {}", folder.string(), written.error());
}

std::vector<fs::path> remove_finished_leftovers(const fs::path& root,
                                                const std::function<bool(const fs::path&)>& skip) {
    std::vector<fs::path> cleaned;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        const fs::path& folder = it->path();
        const fs::path checkpoints = folder / ".checkpoints";
        if (!fs::is_directory(fs::symlink_status(checkpoints, entry_ec))) continue;
        // Checkpoints may be the only copy of the audio, so they go only when a real audio.mp4,
        // not a link, stands beside them.
        if (!fs::is_regular_file(fs::symlink_status(folder / "audio.mp4", entry_ec))) continue;
        auto metadata = read_json_object(folder / "metadata.json");
        if (!metadata || text_field(*metadata, "status") != "completed") continue;
        // The flag is the one write_completed sets when no audio could be made; an empty `skip`
        // skips nothing.
        if (metadata->value(kCheckpointsKeptKey, false) || (skip && skip(folder))) continue;
        // A saver keeps its lock until it is destroyed, so a folder whose stop is still cleaning
        // up is left to it.
        auto lock = take_folder_lock(checkpoints);
        if (!lock) continue;
        LOG_INFO("Removing the checkpoints a finished recording left: {}", folder.string());
        remove_checkpoints_folder(checkpoints, {}, {});
        (void)platform::sync_folder(folder);
        cleaned.push_back(folder);
    }
    return cleaned;
}

namespace {

// A stop that ended after its join and before the metadata said completed, its checkpoints gone: the
// audio is what `audio.mp4` holds.
Result<RecoveredMeeting> finish_stopped_folder(const UnfinishedMeeting& meeting, Json metadata,
                                               RecoveredMeeting recovered, const fs::path& ffmpeg,
                                               const AudioRecoveryOptions& options) {
    std::vector<std::string> losses;
    // Whether ffmpeg can read a length decides the case. Without one, the end of the transcript is
    // the only measure of how much audio there was, and all of it counts as lost.
    if (auto seconds = media_seconds(ffmpeg, meeting.folder / "audio.mp4")) {
        recovered.audio_seconds = *seconds;
    } else {
        recovered.lost_seconds = meeting.transcript_end_seconds;
        losses.emplace_back("the program ended before audio.mp4 was made, with no checkpoints left");
    }
    // The seconds the file holds (none without it); those lost are counted apart, never as audio.
    // Where the transcript of the kept audio ends, in the same write (untranscribed_audio.h).
    if (losses.empty()) metadata[kUntranscribedFromKey] = meeting.transcript_end_seconds;
    if (auto written = write_completed(meeting.folder, std::move(metadata), recovered.audio_seconds,
                                       recovered.lost_seconds, losses, false);
        !written)
        return std::move(written).take_error();
    reached(options.file_step, file_step::kRecoveryMetadata);
    if (!losses.empty())
        LOG_WARN("Recovered recording {} lost {:.1f} s of audio: {}", meeting.folder.string(),
                 recovered.lost_seconds, fmt::join(losses, "; "));
    LOG_INFO("✅ Recovered stopped recording {}: {:.2f} s of audio, {} transcript segments",
             meeting.folder.string(), recovered.audio_seconds, recovered.segments);
    return recovered;
}

// Ends the attempt without settling the folder: the status stays "recording", so the next search
// finds it, and the DiskFull kind tells the caller that waiting may help.
Result<RecoveredMeeting> waiting_for_space(const fs::path& folder, std::string why) {
    note_save_error(folder, fmt::format("audio.mp4 not joined yet for lack of space ({}); it is joined at a "
                                        "later launch with space",
                                        util::text::trim_unicode_whitespace(why)));
    return make_error(ErrorKind::DiskFull, std::move(why));
}

}  // namespace

Result<RecoveredMeeting> recover_audio(const UnfinishedMeeting& meeting, const fs::path& ffmpeg,
                                       const AudioRecoveryOptions& options) {
    const fs::path& folder = meeting.folder;
    const fs::path checkpoints = folder / ".checkpoints";
    // The import may have marked it saved since it was found.
    Json metadata = meeting.metadata;
    // When the file cannot be read now, the copy taken at the search is used.
    if (auto now = read_json_object(folder / "metadata.json")) metadata = std::move(*now);

    RecoveredMeeting recovered;
    recovered.folder = folder;
    recovered.meeting_name = text_field(metadata, "meeting_name");
    // The id is passed on only once the transcript is in the app, so an absent meeting_id means it
    // has not been marked as imported.
    if (metadata.value("saved_in_app", false)) recovered.meeting_id = text_field(metadata, "meeting_id");
    recovered.segments = meeting.segments.size();
    if (!meeting.has_checkpoints)
        return finish_stopped_folder(meeting, std::move(metadata), std::move(recovered), ffmpeg, options);

    SalvageOptions salvage_options;
    salvage_options.sample_rate = options.sample_rate;
    salvage_options.transcript_end_seconds = meeting.transcript_end_seconds;
    // Left by a stop that failed to finalize; a value that is not a number is ignored and the
    // option keeps its default.
    if (auto unsaved = metadata.find("unsaved_audio_seconds");
        unsaved != metadata.end() && unsaved->is_number())
        salvage_options.unsaved_seconds = unsaved->get<double>();
    salvage_options.max_number = max_checkpoint_number(metadata);
    salvage_options.ffmpeg_timeout = options.ffmpeg_timeout;
    auto salvaged = salvage_checkpoints(ffmpeg, checkpoints, salvage_options);

    const fs::path audio = folder / "audio.mp4";
    std::optional<std::string> failure;
    if (!salvaged) {
        failure = salvaged.error();
        // A full disk may pass, so the extra pieces are deleted to give back their space and the
        // checkpoints stay for a fresh start. Other failures go on below and settle the folder.
        if (salvaged.error_kind() == ErrorKind::DiskFull) {
            remove_salvaged_pieces(checkpoints);
            return waiting_for_space(folder, salvaged.error());
        }
    } else if (!salvaged->pieces.empty()) {
        // With no pieces there is nothing to join; `failure` then stays empty and have_audio below
        // becomes false all the same.
        if (auto joined = join_checkpoints(ffmpeg, salvaged->pieces, checkpoints / "concat_list.txt", audio,
                                           options.sample_rate, options.join_timeout);
            !joined) {
            if (joined.error_kind() == ErrorKind::DiskFull) {
                remove_salvaged_pieces(checkpoints);
                return waiting_for_space(folder,
                                         fmt::format("Failed to join the checkpoints: {}", joined.error()));
            }
            failure = joined.error();
        } else {
            reached(options.file_step, file_step::kRecoveryAudio);
        }
    }

    std::error_code ec;
    // Everything that follows hangs on this: true leads to the checkpoints being removed, false to
    // their being kept. The join must have worked and its result must exist.
    const bool have_audio = !failure && salvaged && !salvaged->pieces.empty() && fs::exists(audio, ec);
    std::vector<std::string> losses;
    // Without audio the larger of two measures counts as lost: if the salvage reports 40 s and the
    // transcript reaches 55 s, it is 55 s.
    if (have_audio) {
        recovered.audio_seconds = media_seconds(ffmpeg, audio).value_or(0.0);
        recovered.lost_seconds = salvaged->lost_seconds;
        losses = salvaged->losses;
    } else {
        // Nothing of the audio is in the folder: all of it that the folder knows of is lost.
        recovered.lost_seconds =
            std::max(salvaged ? salvaged->lost_seconds : 0.0, meeting.transcript_end_seconds);
        // The overall reason comes first and the salvage's own findings follow, so lost_audio
        // reads from the general to the particular.
        losses.push_back(
            failure ? fmt::format("audio.mp4 could not be made ({}); the checkpoints are kept", *failure)
                    : "no checkpoint could be read; the checkpoints are kept");
        if (salvaged) losses.insert(losses.end(), salvaged->losses.begin(), salvaged->losses.end());
    }
    // The seconds of audio the folder holds; those lost are counted apart.
    // Where the transcript of the kept audio ends, in the same write (untranscribed_audio.h).
    if (have_audio) metadata[kUntranscribedFromKey] = meeting.transcript_end_seconds;
    // The last argument marks the checkpoints as kept exactly when no audio was made, which
    // remove_finished_leftovers respects.
    if (auto written = write_completed(folder, std::move(metadata), recovered.audio_seconds,
                                       recovered.lost_seconds, losses, !have_audio);
        !written) {
        // The status on disk is still "recording" and the checkpoints are untouched, so a later
        // launch repeats the whole audio step.
        if (written.error_kind() == ErrorKind::DiskFull) return waiting_for_space(folder, written.error());
        return std::move(written).take_error();
    }
    reached(options.file_step, file_step::kRecoveryMetadata);

    // Safe to remove only now that the completed status is written; a kill part way leaves a
    // finished folder with leftovers.
    if (have_audio) {
        remove_checkpoints_folder(checkpoints, options.file_step, file_step::kRecoveryCleanup);
        (void)platform::sync_folder(folder);
    } else {
        // Only the derived pieces go; the checkpoints themselves are what a person may still need.
        remove_salvaged_pieces(checkpoints);
        LOG_ERROR("No audio could be recovered for {}: {}", folder.string(), fmt::join(losses, "; "));
    }
    if (recovered.lost_seconds > 0)
        LOG_WARN("Recovered recording {} lost {:.1f} s of audio: {}", folder.string(), recovered.lost_seconds,
                 fmt::join(losses, "; "));
    LOG_INFO("✅ Recovered recording {}: {:.2f} s of audio ({:.1f} s lost), {} transcript segments",
             folder.string(), recovered.audio_seconds, recovered.lost_seconds, recovered.segments);
    return recovered;
}

}  // namespace tavelo::meeting_files
