/*
 * Turns a meeting's metadata and transcript segments into JSON, prints that JSON as text, and
 * reads such files back from disk. On the way out, a struct becomes a Json value, `print_pretty`
 * makes the bytes and `write_file_atomically` replaces the file, refining the error kind through
 * `write_failure_kind`. On the way in, `read_meeting_file` bounds what is loaded,
 * `read_json_object` accepts nothing but an object, and the field helpers tolerate missing or
 * mistyped members. The functions keep no state between calls.
 */
#include "meeting_files/meeting_files.h"

#include "platform/atomic_file.h"
#include "platform/fd.h"
#include "util/rfc3339.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

using tavelo::util::ErrorKind;
using tavelo::util::format_utc_rfc3339;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

namespace recording_saver {

Json to_json(const SavedTranscriptSegment& segment) {
    Json json = Json::object();
    json["id"] = segment.id;
    json["text"] = segment.text;
    json["audio_start_time"] = segment.audio_start_time;
    json["audio_end_time"] = segment.audio_end_time;
    json["duration"] = segment.duration;
    json["display_time"] = segment.display_time;
    // A float widened to double prints with the double's digits: 0.9f comes out as
    // 0.8999999761581421.
    json["confidence"] = static_cast<double>(segment.confidence);
    json["sequence_id"] = segment.sequence_id;
    return json;
}

}  // namespace recording_saver

Json to_json(const MeetingMetadata& metadata) {
    Json json = Json::object();
    json["version"] = metadata.version;
    json["meeting_id"] = optional_text(metadata.meeting_id);
    json["meeting_name"] = optional_text(metadata.meeting_name);
    json["created_at"] = metadata.created_at;
    json["completed_at"] = optional_text(metadata.completed_at);
    // Unknown values up to here are written as null, so the key is present from the first write
    // on.
    json["duration_seconds"] = metadata.duration_seconds ? Json(*metadata.duration_seconds) : Json(nullptr);
    Json devices = Json::object();
    devices["microphone"] = optional_text(metadata.devices.microphone);
    devices["system_audio"] = optional_text(metadata.devices.system_audio);
    json["devices"] = std::move(devices);
    json["audio_file"] = metadata.audio_file;
    json["transcript_file"] = metadata.transcript_file;
    json["sample_rate"] = metadata.sample_rate;
    json["status"] = metadata.status;
    // From here on an unset member leaves its key out instead of writing null, so a reader can
    // tell "not recorded" from a stored false or 0.
    if (metadata.saved_in_app) json["saved_in_app"] = *metadata.saved_in_app;
    if (metadata.save_error) json["save_error"] = *metadata.save_error;
    if (!metadata.quiet_intervals.empty()) {
        Json intervals = Json::array();
        for (const auto& interval : metadata.quiet_intervals) {
            Json entry = Json::object();
            entry["lane"] = interval.lane;
            entry["cause"] = interval.cause;
            entry["start_seconds"] = interval.start_seconds;
            // An interval still going on has a null end, which keeps it distinct from one that
            // ended at 0.
            entry["end_seconds"] = interval.end_seconds ? Json(*interval.end_seconds) : Json(nullptr);
            intervals.push_back(std::move(entry));
        }
        json["quiet_intervals"] = std::move(intervals);
    }
    if (metadata.unsaved_audio_seconds) json["unsaved_audio_seconds"] = *metadata.unsaved_audio_seconds;
    if (metadata.untranscribed_from_seconds)
        json["untranscribed_from_seconds"] = *metadata.untranscribed_from_seconds;
    return json;
}

Json transcripts_file_json(const std::vector<recording_saver::SavedTranscriptSegment>& segments,
                           const std::string& last_updated) {
    // The member order is spelled out by hand and differs from `to_json` of a segment, so a new
    // field has to be put in its place in both.
    Json list = Json::array();
    for (const auto& segment : segments) {
        Json json = Json::object();
        json["audio_end_time"] = segment.audio_end_time;
        json["audio_start_time"] = segment.audio_start_time;
        json["confidence"] = static_cast<double>(segment.confidence);
        json["display_time"] = segment.display_time;
        json["duration"] = segment.duration;
        json["id"] = segment.id;
        json["sequence_id"] = segment.sequence_id;
        json["text"] = segment.text;
        list.push_back(std::move(json));
    }
    Json file = Json::object();
    file["last_updated"] = last_updated;
    file["segments"] = std::move(list);
    file["total_segments"] = segments.size();
    file["version"] = "1.0";
    return file;
}

std::string print_pretty(const Json& json) {
    // Non-ASCII text stays as UTF-8. Invalid bytes become U+FFFD; with the default handler `dump`
    // would throw on them and the whole file would go unwritten.
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> text_field(const Json& json, const char* key) {
    auto it = json.find(key);
    // A null counts as absent, so what `optional_text` wrote for an unset value reads back as
    // unset.
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

double number_field(const Json& json, const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::vector<recording_saver::SavedTranscriptSegment> transcript_file_segments(const Json& file) {
    std::vector<recording_saver::SavedTranscriptSegment> segments;
    auto list = file.find("segments");
    if (list == file.end() || !list->is_array()) return segments;
    // One damaged entry costs only itself: it is skipped and the rest are kept in file order,
    // neither sorted nor checked for duplicate ids. Text is the one required member, though it may
    // be empty.
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto text = text_field(item, "text");
        if (!text) continue;
        recording_saver::SavedTranscriptSegment segment;
        segment.id = text_field(item, "id").value_or("");
        segment.text = std::move(*text);
        segment.audio_start_time = number_field(item, "audio_start_time");
        segment.audio_end_time = number_field(item, "audio_end_time");
        segment.duration = number_field(item, "duration");
        segment.display_time = text_field(item, "display_time").value_or("");
        // The parser marks non-negative whole numbers as unsigned. A value such as -1 or 3.0 fails
        // this test and leaves the id at 0.
        if (auto id = item.find("sequence_id"); id != item.end() && id->is_number_unsigned())
            segment.sequence_id = id->get<std::uint64_t>();
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::optional<std::string> read_meeting_file(const std::filesystem::path& path) {
    constexpr std::size_t kMaxMeetingFileBytes = 256ull * 1024 * 1024;
    // Checked on the open descriptor, so nothing can swap a link in after the check; a pipe does not
    // block the open.
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat stats {};
    // The order matters: a failed open ends the test before `fstat`, and the size is checked
    // before the string below allocates that much. A file of exactly the limit is accepted.
    if (!fd || ::fstat(fd.get(), &stats) != 0 || !S_ISREG(stats.st_mode) ||
        std::uintmax_t(stats.st_size) > kMaxMeetingFileBytes)
        return std::nullopt;
    std::string bytes(std::size_t(stats.st_size), '\0');
    std::size_t held = 0;
    // A file that grows while read is cut at the size it had; one that shrank ends early.
    while (held < bytes.size()) {
        // One read may return less than asked, so each continues at `held`: a 10-byte file may
        // arrive as 4 bytes, then 6.
        const ssize_t got = ::read(fd.get(), bytes.data() + held, bytes.size() - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        held += std::size_t(got);
    }
    // Drops the zero bytes left over when the file shrank; they would otherwise follow the text
    // and make the JSON parse fail.
    bytes.resize(held);
    return bytes;
}

std::optional<Json> read_json_object(const std::filesystem::path& path) {
    auto bytes = read_meeting_file(path);
    if (!bytes) return std::nullopt;
    // With exceptions off, a syntax error, such as in an empty or cut-off file, yields a discarded
    // value instead of a throw.
    Json json = Json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) { return format_utc_rfc3339(when); }

Result<void> write_file_atomically(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& bytes) {
    auto written = platform::write_file_atomically(folder / name, bytes);
    // A kind the writer already determined is kept. Only an unspecific error is classified by free
    // space, with its text unchanged.
    if (!written && written.error_kind() == ErrorKind::Other)
        return make_error(write_failure_kind(folder), written.error());
    return written;
}

ErrorKind write_failure_kind(const std::filesystem::path& folder) {
    // Less than this left after a failed write is a full disk; the failed writer may have freed its
    // partial file already.
    constexpr std::uint64_t kLowSpaceBytes = 1024 * 1024;
    struct statvfs stats {};
    if (::statvfs(folder.c_str(), &stats) != 0) return ErrorKind::Other;
    // `f_bavail` counts the blocks open to unprivileged users, in units of `f_frsize`. With
    // 4096-byte blocks, 255 free give 1,044,480 bytes and DiskFull, while 256 give exactly
    // 1,048,576 and Other.
    const std::uint64_t available = std::uint64_t(stats.f_bavail) * stats.f_frsize;
    return available < kLowSpaceBytes ? ErrorKind::DiskFull : ErrorKind::Other;
}

}  // namespace tavelo::meeting_files
