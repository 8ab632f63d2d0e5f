#include "recording/recording_recovery.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "meeting_files/ffmpeg_path.h"
#include "meeting_files/meeting_recovery.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "recording/recording_preferences.h"

#include <mutex>
#include <set>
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

std::mutex g_recovered_mutex;
std::set<std::filesystem::path> g_recovered;  // this launch's recovered folders
}  // namespace

bool is_recovered_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_recovered_mutex);
    return g_recovered.contains(folder);
}

void note_recovered_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_recovered_mutex);
    g_recovered.insert(folder);
}

void recover_unfinished_recordings(AppHandle& app) {
    const auto options = recording_hooks().saver_options();
    const auto root = options.recordings_root ? options.recordings_root() : get_default_recordings_folder();
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return;

    // The transcripts first, all of them: they reach their meetings whatever the audio join does after.
    auto unfinished = find_unfinished_meetings(root);
    std::vector<UnfinishedMeeting*> transcribed;
    std::vector<std::filesystem::path> recovering;
    for (auto& meeting : unfinished) {
        LOG_INFO("Finishing an unfinished recording: {}", meeting.folder.string());
        if (auto written = recover_transcript(meeting); !written) {
            LOG_ERROR("Could not finish the unfinished recording {}: {}", meeting.folder.string(),
                      written.error());
            continue;
        }
        transcribed.push_back(&meeting);
        recovering.push_back(meeting.folder);
    }
    const auto imported = import_unsaved_recordings(app, root, recovering);

    std::size_t finished = 0;
    std::optional<std::filesystem::path> ffmpeg;
    if (!transcribed.empty()) {
        ffmpeg = options.incremental.locate_ffmpeg ? options.incremental.locate_ffmpeg()
                                                   : meeting_files::ffmpeg::ffmpeg_path();
        if (!ffmpeg)
            LOG_WARN("FFmpeg not found: the audio of unfinished recordings is joined once it is installed");
    }
    for (auto* meeting : transcribed) {
        if (!ffmpeg) break;
        auto recovered = recover_audio(*meeting, *ffmpeg);
        if (!recovered) {
            LOG_ERROR("Could not join the audio of {} now, trying again at the next launch: {}",
                      meeting->folder.string(), recovered.error());
            continue;
        }
        if (auto found = imported.find(meeting->folder); found != imported.end())
            recovered->meeting_id = found->second;
        note_recovered_folder(recovered->folder);
        post_recovery_notice(app, recovery_notice(*recovered));
        ++finished;
    }
    LOG_INFO("Recordings left by earlier runs checked: {} finished after an unexpected end", finished);
}

}  // namespace tavelo::recording
