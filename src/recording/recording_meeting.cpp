/*
 * Keeps a meeting from getting a second recording, and remembers for the life of the process which
 * recording stopped last and which folders were recorded. check_meeting_unrecorded asks the
 * remembered stop, then the recordings folder, then the database, and ends at the first that holds
 * the meeting. The remembered values sit behind one mutex, while the meeting id of a start is kept
 * per thread and set by a scope object.
 */
#include "recording/recording_meeting.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/meetings_repository.h"
#include "meeting_files/meeting_folder.h"
#include "meeting_files/unsaved_meetings.h"
#include "recording/recording_hooks.h"

#include <mutex>
#include <set>
#include <utility>

namespace tavelo::recording {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_commands";
constexpr std::size_t kMaxMeetingIdBytes = 200;

thread_local std::optional<std::string> t_start_meeting;

std::mutex g_mutex;
std::optional<StoppedRecording> g_last_stopped;  // guarded by g_mutex
std::set<fs::path> g_recorded;                   // guarded by g_mutex

// Gives two spellings of one folder the same form, also when the folder no longer exists. If the
// file system reports an error, only the text is tidied: /a/b/../c becomes /a/c.
fs::path comparable(const fs::path& folder) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : canonical;
}
}  // namespace

// The former id is kept and put back at the end, so scopes can nest. A scope must end on the
// thread that began it, since the id is thread-local.
StartMeetingScope::StartMeetingScope(std::optional<std::string> meeting_id)
    : previous_(std::exchange(t_start_meeting, std::move(meeting_id))) {}

StartMeetingScope::~StartMeetingScope() { t_start_meeting = std::move(previous_); }

std::optional<std::string> start_meeting_id() { return t_start_meeting; }

std::optional<std::string> checked_meeting_id(std::optional<std::string> text) {
    if (!text || text->empty() || text->size() > kMaxMeetingIdBytes) return std::nullopt;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would read as -61 and be refused
    // as a control character.
    for (char c : *text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return text;
}

util::Result<void> check_meeting_unrecorded(core::AppHandle& app, const std::string& meeting_id) {
    auto stopped = last_stopped_recording();
    bool held = stopped && stopped->folder_path && stopped->meeting_id == meeting_id;
    // A take left by a crash reaches the database a few seconds into the launch; its folder tells first.
    if (!held) {
        const auto options = recording_hooks().saver_options();
        const auto root = options.recordings_root ? options.recordings_root()
                                                  : meeting_files::get_default_recordings_folder();
        held = meeting_files::holds_unsaved_recording_of(root, meeting_id);
    }
    if (!held) {
        auto state = app.managed().try_get<database::AppState>();
        if (!state) return {};  // nothing stored yet to keep apart from
        auto stored = database::MeetingsRepository::holds_recording(state->db, meeting_id);
        // A failed lookup refuses the start, because the meeting may have a recording.
        if (!stored) return util::make_error("Failed to start recording: " + stored.error());
        held = *stored;
    }
    if (!held) return {};
    LOG_WARN("Start refused: meeting {} already has a recording", meeting_id);
    return util::make_error(util::ErrorKind::AlreadyExists, kMeetingHasRecordingText);
}

void remember_stopped_recording(StoppedRecording stopped) {
    std::lock_guard lock(g_mutex);
    g_last_stopped = std::move(stopped);
}

std::optional<StoppedRecording> last_stopped_recording() {
    std::lock_guard lock(g_mutex);
    return g_last_stopped;
}

void forget_stopped_recording(const fs::path& folder) {
    const auto target = comparable(folder);
    std::lock_guard lock(g_mutex);
    // Another folder's entry stays, so forgetting an older recording does not drop a newer one.
    if (g_last_stopped && g_last_stopped->folder_path && comparable(*g_last_stopped->folder_path) == target)
        g_last_stopped.reset();
}

void note_recorded_folder(const fs::path& folder) {
    auto target = comparable(folder);
    std::lock_guard lock(g_mutex);
    g_recorded.insert(std::move(target));
}

bool recorded_this_launch(const fs::path& folder) {
    const auto target = comparable(folder);
    std::lock_guard lock(g_mutex);
    return g_recorded.contains(target);
}

}  // namespace tavelo::recording
