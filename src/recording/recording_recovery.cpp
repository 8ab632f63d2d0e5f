/*
 * Finishes what earlier runs left behind, in a fixed order: transcripts are rewritten, then
 * imported, then audio is joined, and only then do leftovers go and the slow transcription start
 * in the background. A folder that fails a step is put aside, and those to be reported are handled
 * together after the joins. The import yields a map from folder to meeting id, which later notices
 * use to name the meeting. Folders made known to the pages enter a locked set, which decides what
 * may be opened by path.
 */
#include "recording/recording_recovery.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "core/runtime.h"
#include "meeting_files/ffmpeg_path.h"
#include "meeting_files/meeting_recovery.h"
#include "meeting_files/unsaved_meetings.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "recording/recording_meeting.h"
#include "recording/recording_preferences.h"
#include "recording/recording_start.h"
#include "recording/untranscribed_audio_transcription.h"

#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

using tavelo::core::AppHandle;

namespace tavelo::recording {

using meeting_files::find_unfinished_meetings;
using meeting_files::get_default_recordings_folder;
using meeting_files::recover_audio;
using meeting_files::recover_transcript;
using meeting_files::UnfinishedMeeting;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";

// Guards g_recovered, which the launch recovery fills while page commands may be asking about it.
std::mutex g_recovered_mutex;
std::set<std::filesystem::path> g_recovered;  // this launch's recovered folders
}  // namespace

// Folders that still wait for space are in the set too, since report_waiting registers them.
bool is_recovered_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_recovered_mutex);
    return g_recovered.contains(folder);
}

void note_recovered_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_recovered_mutex);
    g_recovered.insert(folder);
}

namespace {

// A folder the recovery could not write or join now, for lack of space or otherwise: the pages hear it
// with the saving code, and through a notice kept for them naming the interview and what waits; the next
// launch with room finishes it.
void report_waiting(AppHandle& app, const UnfinishedMeeting& meeting, const util::Error& why,
                    std::string_view waiting, const std::map<std::filesystem::path, std::string>& imported) {
    meeting_files::RecoveredMeeting stored;
    stored.folder = meeting.folder;
    if (auto name = meeting.metadata.find("meeting_name");
        name != meeting.metadata.end() && name->is_string())
        stored.meeting_name = name->get<std::string>();
    // Without an entry in the import's result the notice goes out with no meeting id set here.
    if (auto found = imported.find(meeting.folder); found != imported.end())
        stored.meeting_id = found->second;
    stored.segments = meeting.segments.size();
    util::Json notice = recovery_notice(stored);
    notice["waiting"] = waiting;
    notice["save_error"] = why.message;

    // Copies the folder and name out of the notice so that both messages agree; this has to happen
    // before the notice is moved away below.
    util::Json payload = write_failure_payload(why);
    payload["folder_path"] = notice["folder_path"];
    payload["meeting_name"] = notice["meeting_name"];
    payload["waiting"] = waiting;
    app.emit("recording-error", payload);
    // Registered before the notice is posted, so a page that reacts to it by opening the folder is
    // not refused.
    note_recovered_folder(meeting.folder);
    post_recovery_notice(app, std::move(notice));
}

// Borrows the meeting from the list in recover_unfinished_recordings, so that list must outlive it
// and must not grow. `what` views a string literal, either "transcript" or "audio".
struct Waiting {
    const UnfinishedMeeting* meeting;
    util::Error why;
    std::string_view what;
};

}  // namespace

void recover_unfinished_recordings(AppHandle& app) {
    const auto options = recording_hooks().saver_options();
    const auto& file_step = options.incremental.file_step;
    const auto root = options.recordings_root ? options.recordings_root() : get_default_recordings_folder();
    // The error_code form turns an unreadable root into false instead of an exception, and a
    // missing root ends the recovery with nothing to do.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return;
    const auto ffmpeg = options.incremental.locate_ffmpeg ? options.incremental.locate_ffmpeg()
                                                          : meeting_files::ffmpeg::ffmpeg_path();

    // The transcripts first, all of them: they reach their meetings whatever the audio join or the disk
    // does after. A transcript that cannot be rewritten is imported as read; its folder waits.
    auto unfinished = find_unfinished_meetings(root);
    // Of three folders where one fails its transcript, one runs out of disk in the join and one
    // succeeds, the first two end up here and `finished` becomes 1. A folder gets in at most once,
    // because a failed transcript keeps it out of `transcribed`.
    std::vector<Waiting> waiting;
    std::vector<UnfinishedMeeting*> transcribed;
    std::vector<meeting_files::UnsavedMeeting> recovering;
    for (auto& meeting : unfinished) {
        LOG_INFO("Finishing an unfinished recording: {}", meeting.folder.string());
        const auto written = recover_transcript(meeting, file_step);
        if (!written) {
            LOG_ERROR(
                "Could not rewrite the transcript of the unfinished recording {}, trying again at the "
                "next launch: {}",
                meeting.folder.string(), written.error());
            meeting_files::note_save_error(meeting.folder, written.error());
            waiting.push_back({&meeting, util::Error{written.error(), written.error_kind()}, "transcript"});
        } else {
            transcribed.push_back(&meeting);
        }
        // Runs after a failed rewrite as well, so the import does not depend on the disk having
        // room.
        auto unsaved =
            meeting_files::read_unsaved_meeting(meeting.folder, meeting_files::AudioState::Recovering);
        if (!unsaved) continue;
        // Hands over the segments held in memory, since the file on disk may be the one that could
        // not be rewritten.
        unsaved->segments = meeting.segments;
        recovering.push_back(std::move(*unsaved));
    }
    const auto imported = import_unsaved_recordings(app, root, recovering, ffmpeg, file_step);

    std::size_t finished = 0;
    if (!transcribed.empty() && !ffmpeg)
        LOG_WARN("FFmpeg not found: the audio of unfinished recordings is joined once it is installed");
    meeting_files::AudioRecoveryOptions audio_options;
    audio_options.file_step = file_step;
    for (auto* meeting : transcribed) {
        // Without FFmpeg no join is tried and this loop posts no notice; the transcripts have been
        // through the import already.
        if (!ffmpeg) break;
        auto recovered = recover_audio(*meeting, *ffmpeg, audio_options);
        if (!recovered) {
            LOG_ERROR("Could not join the audio of {} now, trying again at the next launch: {}",
                      meeting->folder.string(), recovered.error());
            // Only a full disk is passed on to the pages, as the user can free space; other join
            // errors stay in the log.
            if (recovered.error_kind() == util::ErrorKind::DiskFull)
                waiting.push_back({meeting, util::Error{recovered.error(), recovered.error_kind()}, "audio"});
            continue;
        }
        // The join knows nothing of the import, so the meeting id is added here before the notice
        // is built.
        if (auto found = imported.find(meeting->folder); found != imported.end())
            recovered->meeting_id = found->second;
        note_recovered_folder(recovered->folder);
        post_recovery_notice(app, recovery_notice(*recovered));
        ++finished;
    }
    for (const auto& folder : waiting)
        report_waiting(app, *folder.meeting, folder.why, folder.what, imported);
    // A kill during the clean-up of a finished folder left its checkpoints.
    meeting_files::remove_finished_leftovers(
        root, [](const std::filesystem::path& folder) { return recorded_this_launch(folder); });
    // The background task below copies the root and the FFmpeg path, which end with this function,
    // but refers to `app`, which must outlive the task.
    LOG_INFO("Recordings left by earlier runs checked: {} finished after an unexpected end", finished);
    // Inference may take long: on the blocking pool, after every notice is out.
    if (ffmpeg)
        app.runtime().spawn_blocking(
            [&app, root, ffmpeg = *ffmpeg] { transcribe_untranscribed_audio(app, root, ffmpeg); });
}

}  // namespace tavelo::recording
