/*
 * Decides from the JSON files in a meeting folder whether its recording still has to reach the
 * app, and records in the same place that it has. One predicate, pending_import, serves both the
 * reading of folders and the lookup by meeting id, so the two agree on what is pending. Nothing is
 * cached: the scans read the folders again on each call, so a mark written by mark_meeting_saved
 * counts from the next scan on.
 */
#include "meeting_files/unsaved_meetings.h"

#include "core/logging/log.h"

#include <algorithm>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::saver";
// A folder the recording wrote for a meeting that no save or import has stored yet.
bool not_saved_in_app(const Json& metadata) {
    // The key must be present and hold a JSON false. A missing key or a value of another type
    // counts as not pending.
    auto saved = metadata.find("saved_in_app");
    return saved != metadata.end() && saved->is_boolean() && !saved->get<bool>();
}

// With saved_in_app false, "completed" passes in either state, while "recording" passes with
// Recovering alone, so an ordinary scan skips a take still being written.
bool pending_import(const Json& metadata, AudioState state) {
    const auto status = text_field(metadata, "status");
    return not_saved_in_app(metadata) &&
           (status == "completed" || (state == AudioState::Recovering && status == "recording"));
}

}  // namespace

std::optional<UnsavedMeeting> read_unsaved_meeting(const fs::path& folder, AudioState state) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a directory is refused too.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
    auto metadata = read_json_object(folder / "metadata.json");
    if (!metadata || !pending_import(*metadata, state)) return std::nullopt;
    UnsavedMeeting meeting;
    meeting.folder = folder;
    meeting.meeting_id = text_field(*metadata, "meeting_id");
    meeting.meeting_name = text_field(*metadata, "meeting_name");
    meeting.audio_seconds = number_field(*metadata, "duration_seconds");
    meeting.lost_seconds = number_field(*metadata, "lost_audio_seconds");
    // Without a readable transcript the meeting is still returned, with no segments.
    if (auto file = read_json_object(folder / "transcripts.json"))
        meeting.segments = transcript_file_segments(*file);
    return meeting;
}

std::vector<UnsavedMeeting> find_unsaved_meetings(const fs::path& root) {
    std::vector<UnsavedMeeting> found;
    std::error_code ec;
    // A root that cannot be opened gives an empty list, and a failing increment ends the scan with
    // what was found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto meeting = read_unsaved_meeting(it->path())) found.push_back(std::move(*meeting));
    }
    // Directory iteration has no specified order.
    std::sort(found.begin(), found.end(),
              [](const UnsavedMeeting& a, const UnsavedMeeting& b) { return a.folder < b.folder; });
    return found;
}

bool holds_unsaved_recording_of(const fs::path& root, const std::string& meeting_id) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because the loop stops on ec: one entry whose status cannot be
        // read must not end the scan.
        std::error_code status_ec;
        if (!fs::is_directory(fs::symlink_status(it->path(), status_ec))) continue;
        auto metadata = read_json_object(it->path() / "metadata.json");
        // Only a take the launch imports: finished, or left "recording" for the launch recovery.
        if (metadata && text_field(*metadata, "meeting_id") == meeting_id &&
            pending_import(*metadata, AudioState::Recovering))
            return true;
    }
    return false;
}

Result<void> mark_meeting_saved(const fs::path& root, const fs::path& folder, const std::string& meeting_id) {
    std::error_code ec;
    // Both paths are resolved first, so links and ".." cannot distort the parent comparison. A
    // folder at root/a/b has the parent root/a and is left alone.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return make_error("the recordings folder cannot be read: " + ec.message());
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || canonical.parent_path() != canonical_root || !fs::is_directory(canonical, ec)) return {};
    auto metadata = read_json_object(canonical / "metadata.json");
    if (!metadata || !metadata->contains("saved_in_app")) return {};
    // Both the mark and the id must match to skip the write; a folder saved under another id is
    // rewritten with the new one.
    if ((*metadata)["saved_in_app"] == true && text_field(*metadata, "meeting_id") == meeting_id) return {};
    (*metadata)["meeting_id"] = meeting_id;
    (*metadata)["saved_in_app"] = true;
    if (auto written = write_file_atomically(canonical, "metadata.json", print_pretty(*metadata)); !written)
        return make_error("Failed to update metadata: " + written.error());
    LOG_INFO("Meeting folder marked as saved in the app: {}", canonical.string());
    return {};
}

}  // namespace tavelo::meeting_files
