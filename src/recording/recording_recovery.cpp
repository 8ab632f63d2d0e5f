#include "recording/recording_recovery.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "meeting_files/ffmpeg_path.h"
#include "meeting_files/meeting_recovery.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "recording/recording_preferences.h"

#include <map>
#include <mutex>
#include <set>

using tavelo::core::AppHandle;

namespace tavelo::recording {

using meeting_files::get_default_recordings_folder;
using meeting_files::recover_unfinished_meetings;
using meeting_files::RecoveredMeeting;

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
    std::map<std::filesystem::path, RecoveredMeeting> recovered;
    const auto ffmpeg = options.incremental.locate_ffmpeg ? options.incremental.locate_ffmpeg()
                                                          : meeting_files::ffmpeg::ffmpeg_path();
    if (!ffmpeg) {
        LOG_WARN("FFmpeg not found: unfinished recordings stay as they are until it is installed");
    } else {
        for (auto& meeting : recover_unfinished_meetings(root, *ffmpeg)) {
            note_recovered_folder(meeting.folder);
            auto folder = meeting.folder;
            recovered.emplace(std::move(folder), std::move(meeting));
        }
    }
    import_unsaved_recordings(app, root, recovered);
    LOG_INFO("Recordings left by earlier runs checked: {} finished after an unexpected end",
             recovered.size());
}

}  // namespace tavelo::recording
