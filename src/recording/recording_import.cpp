/*
 * Moves recordings whose transcripts are not yet in the database into their meetings, at launch,
 * at a stop no page has saved, and after kept audio was transcribed. Each path builds the same
 * import request; the launch and stop paths then mark the folder as saved and emit an event for
 * the pages. Notices of recovered recordings wait in a list behind a mutex until a page takes
 * them. The launch and stop imports need the database state to be registered with the app first;
 * without it they log a warning and leave the folder as it is.
 */
#include "recording/recording_import.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/transcripts_repository.h"
#include "meeting_files/meeting_recovery.h"
#include "meeting_files/unsaved_meetings.h"
#include "meeting_files/untranscribed_audio.h"
#include "recording/recording_hooks.h"
#include "recording/recording_meeting.h"
#include "recording/recording_preferences.h"
#include "recording/recording_recovery.h"

#include <mutex>
#include <vector>

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::recording {
namespace fs = std::filesystem;
using meeting_files::find_unsaved_meetings;
using meeting_files::get_default_recordings_folder;
using meeting_files::mark_meeting_saved;
using meeting_files::RecoveredMeeting;
using meeting_files::UnsavedMeeting;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";

// Held only while the list changes, not while an event is emitted.
std::mutex g_notices_mutex;
Json g_notices = Json::array();  // guarded by g_notices_mutex
// One import of a stopped recording at a time: a close and a signal that overlap store it once.
std::mutex g_exit_import_mutex;

// Asks the hooks on each call, so replaced saver options take effect at once. An unset
// recordings_root option means the default folder.
fs::path recordings_root() {
    const auto options = recording_hooks().saver_options();
    return options.recordings_root ? options.recordings_root() : get_default_recordings_folder();
}

// The cap the commands put on a meeting's title; a hand-edited metadata file is held to it too.
constexpr std::size_t kMaxTitleCharacters = 1'000;

// The first `kMaxTitleCharacters` characters of valid UTF-8 (the JSON reader refuses invalid bytes).
std::string capped_title(std::string title) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < title.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on
        // the first byte of a character and never splits one. With 1,001 two-byte characters, the
        // last one starts at byte 2000 and the title is cut to 2,000 bytes.
        if ((static_cast<unsigned char>(title[at]) & 0xC0) == 0x80) continue;
        if (++characters > kMaxTitleCharacters) {
            title.resize(at);
            break;
        }
    }
    return title;
}

// Both kinds of recovery notice are built here, so pages see the same keys either way. A missing
// name or meeting is sent as null rather than left out.
Json notice(const fs::path& folder, const std::optional<std::string>& meeting_name, double audio_seconds,
            std::size_t segments, const std::optional<std::string>& meeting_id, double lost_seconds) {
    Json payload = Json::object();
    payload["audio_seconds"] = audio_seconds;
    payload["folder_path"] = folder.string();
    payload["meeting_name"] = meeting_name ? Json(capped_title(*meeting_name)) : Json(nullptr);
    payload["segments"] = segments;
    payload["meeting_id"] = meeting_id ? Json(*meeting_id) : Json(nullptr);
    payload["lost_seconds"] = lost_seconds;
    return payload;
}

database::ImportRecordingRequest import_request(const UnsavedMeeting& meeting) {
    database::ImportRecordingRequest request;
    request.meeting_id = meeting.meeting_id;
    request.folder_path = meeting.folder.string();
    // A recording without a name takes its folder's name as title, under the same cap.
    request.title = capped_title(meeting.meeting_name.value_or(meeting.folder.filename().string()));
    request.segments.reserve(meeting.segments.size());
    for (const auto& segment : meeting.segments) {
        // The row carries the segment's id, text and times; its sequence_id and confidence are not
        // passed on. The ids must stay the same between imports of a folder for a repeated import
        // to be recognised.
        database::TranscriptSegment row;
        row.id = segment.id;
        row.text = segment.text;
        row.timestamp = segment.display_time;
        row.audio_start_time = segment.audio_start_time;
        row.audio_end_time = segment.audio_end_time;
        row.duration = segment.duration;
        request.segments.push_back(std::move(row));
    }
    return request;
}

}  // namespace

void announce_recording_imported(AppHandle& app, const fs::path& folder, const std::string& meeting_id) {
    Json imported = Json::object();
    imported["folder_path"] = folder.string();
    imported["meeting_id"] = meeting_id;
    app.emit("recording-imported", imported);
}

namespace {

// The database first, the mark second: a crash between them imports again, and the duplicate rule stores
// nothing twice. The pages hear of every import, so a list or a meeting page shown refreshes.
std::optional<std::string> import_into_meeting(AppHandle& app, const database::AppState& state,
                                               const fs::path& root, const UnsavedMeeting& meeting) {
    auto meeting_id = database::TranscriptsRepository::import_recording(state.db, import_request(meeting));
    // The folder stays unmarked when the database refuses, so a later import can try it again.
    if (!meeting_id) {
        LOG_ERROR("Failed to import the recording in {}: {}", meeting.folder.string(), meeting_id.error());
        return std::nullopt;
    }
    // A failed mark is only logged, because the rows are already stored. The meeting is still
    // returned and announced as imported.
    if (auto marked = mark_meeting_saved(root, meeting.folder, *meeting_id); !marked)
        LOG_ERROR("Imported recording could not be marked saved: {}", marked.error());
    LOG_INFO("Recording {} imported into meeting {} ({} segments)", meeting.folder.string(), *meeting_id,
             meeting.segments.size());
    announce_recording_imported(app, meeting.folder, *meeting_id);
    return *meeting_id;
}

}  // namespace

// The notice is kept before the event goes out, so a page that answers the event by taking the
// notices finds this one among them. The lock is released first, so such a call cannot block on
// it.
void post_recovery_notice(AppHandle& app, Json notice) {
    {
        std::lock_guard lock(g_notices_mutex);
        g_notices.push_back(notice);
    }
    app.emit("recording-recovered", notice);
}

Json take_recovery_notices() {
    std::lock_guard lock(g_notices_mutex);
    // Leaves a fresh empty array behind, so the next notice has a list to join and none is handed
    // out twice.
    return std::exchange(g_notices, Json::array());
}

Json recovery_notice(const RecoveredMeeting& meeting) {
    return notice(meeting.folder, meeting.meeting_name, meeting.audio_seconds, meeting.segments,
                  meeting.meeting_id, meeting.lost_seconds);
}

// Takes the folders under recovery first, then scans the root for finished ones. A folder whose
// import fails is absent from the returned map, and the others still go on.
std::map<fs::path, std::string> import_unsaved_recordings(AppHandle& app, const fs::path& root,
                                                          const std::vector<UnsavedMeeting>& recovering,
                                                          const std::optional<fs::path>& ffmpeg,
                                                          const meeting_files::FileStepHook& file_step) {
    std::map<fs::path, std::string> imported;
    auto state = app.managed().try_get<database::AppState>();
    // An empty map here means that nothing was tried, not that there was nothing to import.
    if (!state) {
        LOG_WARN("The database is not open: unsaved recordings are imported at the next launch");
        return imported;
    }
    for (const auto& meeting : recovering) {
        if (auto meeting_id = import_into_meeting(app, *state, root, meeting)) {
            // Reached only after the rows are stored and the mark was attempted. No notice is
            // posted in this loop, since the recovery posts it once the audio is settled.
            meeting_files::reached(file_step, meeting_files::file_step::kRecoveryImport);
            imported.emplace(meeting.folder, std::move(*meeting_id));
        }
    }
    for (const auto& meeting : find_unsaved_meetings(root)) {
        // A folder of this launch is the pages' to save; the import would race their save.
        if (recorded_this_launch(meeting.folder)) continue;
        auto meeting_id = import_into_meeting(app, *state, root, meeting);
        if (!meeting_id) continue;
        note_recovered_folder(meeting.folder);
        // The file's seconds: the metadata's are the recording's active time.
        const auto audio_seconds =
            ffmpeg ? meeting_files::media_seconds(*ffmpeg, meeting.folder / "audio.mp4") : std::nullopt;
        // Without ffmpeg, or when it yields no length, the notice falls back to the seconds read
        // with the folder.
        post_recovery_notice(
            app, notice(meeting.folder, meeting.meeting_name, audio_seconds.value_or(meeting.audio_seconds),
                        meeting.segments.size(), *meeting_id, meeting.lost_seconds));
        imported.emplace(meeting.folder, std::move(*meeting_id));
    }
    return imported;
}

// Returns nothing both when there is no work and when the import failed; only the log tells these
// apart.
std::optional<StoredRecording> import_stopped_recording(AppHandle& app) {
    auto stopped = last_stopped_recording();
    if (!stopped || !stopped->folder_path) return std::nullopt;
    auto state = app.managed().try_get<database::AppState>();
    if (!state) {
        LOG_WARN("The database is not open: the recording is imported at the next launch");
        return std::nullopt;
    }
    // The folder must be read under this lock. Of two overlapping calls, the second then reads it
    // after the first has marked it and finds nothing left to store.
    std::lock_guard lock(g_exit_import_mutex);
    // Gone or already marked saved: a page's save or an overlapping import stored it.
    auto meeting = meeting_files::read_unsaved_meeting(*stopped->folder_path);
    if (!meeting) return std::nullopt;
    LOG_INFO("Storing the stopped recording no page has saved into its meeting now");
    auto meeting_id = import_into_meeting(app, *state, recordings_root(), *meeting);
    if (!meeting_id) return std::nullopt;
    // Dropped only after a successful import, so a failed one can be tried again while the program
    // still runs.
    forget_stopped_recording(meeting->folder);
    return StoredRecording{std::move(*meeting_id), meeting->segments.size()};
}

// Calls the repository directly instead of import_into_meeting, so it neither marks the folder nor
// emits an event; both are left to the caller.
std::optional<std::string> import_recovered_segments(
    AppHandle& app, const meeting_files::UntranscribedAudio& audio,
    const std::vector<meeting_files::recording_saver::SavedTranscriptSegment>& segments) {
    auto state = app.managed().try_get<database::AppState>();
    if (!state) return std::nullopt;
    // Only the fields import_request reads are filled in. The full segment list may be passed,
    // since those already stored add no rows.
    UnsavedMeeting meeting;
    meeting.folder = audio.folder;
    meeting.meeting_id = audio.meeting_id;
    meeting.meeting_name = audio.meeting_name;
    meeting.segments = segments;
    auto meeting_id = database::TranscriptsRepository::import_recording(state->db, import_request(meeting));
    if (!meeting_id) {
        LOG_ERROR("Failed to store the transcribed kept audio of {}: {}", audio.folder.string(),
                  meeting_id.error());
        return std::nullopt;
    }
    return *meeting_id;
}

// The held recording is dropped before the folder is marked, so even if marking fails it is no
// longer waiting for the import at exit. A failed mark is only a warning because the page has
// already stored the transcript.
void note_transcript_saved(const std::string& folder_path, const std::string& meeting_id) {
    forget_stopped_recording(folder_path);
    if (auto marked = mark_meeting_saved(recordings_root(), folder_path, meeting_id); !marked)
        LOG_WARN("Saved recording could not be marked saved: {}", marked.error());
}

}  // namespace tavelo::recording
