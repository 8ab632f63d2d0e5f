/*
 * Builds the JSON for a meeting's metadata and transcript, prints it, and replaces files on disk
 * in one step. The steps are independent and keep no state: a caller builds a value, turns it into
 * text and passes the bytes to the writer. Timestamps enter the JSON as ready text, for which
 * there is a UTC formatter here.
 */
#include "audio/saver/meeting_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tavelo::audio {
namespace {

// An absent value becomes an explicit null, so the key stays in the file.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

namespace recording_saver {

Json to_json(const TranscriptSegment& segment) {
    Json json = Json::object();
    json["id"] = segment.id;
    json["text"] = segment.text;
    json["audio_start_time"] = segment.audio_start_time;
    json["audio_end_time"] = segment.audio_end_time;
    json["duration"] = segment.duration;
    json["display_time"] = segment.display_time;
    // Widening keeps the float's exact value, so 0.9f is printed as 0.8999999761581421.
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
    json["duration_seconds"] = metadata.duration_seconds ? Json(*metadata.duration_seconds) : Json(nullptr);
    Json devices = Json::object();
    devices["microphone"] = optional_text(metadata.devices.microphone);
    devices["system_audio"] = optional_text(metadata.devices.system_audio);
    json["devices"] = std::move(devices);
    json["audio_file"] = metadata.audio_file;
    json["transcript_file"] = metadata.transcript_file;
    json["sample_rate"] = metadata.sample_rate;
    json["status"] = metadata.status;
    // Unlike the other optional fields, this one leaves its key out when unset.
    if (metadata.saved_in_app) json["saved_in_app"] = *metadata.saved_in_app;
    return json;
}

// Writes the same eight segment fields as the segment's to_json, so a field added to one has to be
// added to the other to keep the two forms alike.
Json transcripts_file_json(const std::vector<recording_saver::TranscriptSegment>& segments,
                           const std::string& last_updated) {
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
    // Counted from the argument, because list has already been moved from.
    file["total_segments"] = segments.size();
    file["version"] = "1.0";
    return file;
}

std::string print_pretty(const Json& json) {
    // Invalid UTF-8 in a text is printed as the replacement character; the default handler would
    // throw. Other non-ASCII text is written as it is, not as escapes.
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // floor rounds down before 1970 too, so the remainder is never negative: -0.25 s becomes
    // second -1 plus 750 ms.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    const std::time_t t = seconds.count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string fraction;
    // Uses the fewest of 3, 6 or 9 digits that lose nothing: 120 ms gives .120, 1500 µs gives
    // .001500, and a whole second gets no fraction.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            fraction = fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            fraction = fmt::format(".{:06}", nanos / 1'000);
        else
            fraction = fmt::format(".{:09}", nanos);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

// A reader of the target sees either the old content or the complete new one, because rename
// replaces a name in one step within a folder. Calls for the same folder and name share one
// temporary path, so they must not overlap.
Result<void> write_file_atomically(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& bytes) {
    const auto temp = folder / ("." + name + ".tmp");
    const auto target = folder / name;
    // A leftover temporary file is emptied and reused, while a symbolic link in its place makes
    // the open fail. A newly created file is readable and writable by its owner only.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return make_error(std::strerror(errno));
    std::size_t at = 0;
    while (at < bytes.size()) {
        // write may accept fewer bytes than offered, so the loop continues from at: if 4096 of
        // 10000 are taken, the next call offers 5904.
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            int error = errno;
            ::close(fd);
            return make_error(std::strerror(error));
        }
        at += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete content.
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return make_error(std::strerror(error));
    }
    // close can still report a failed write, and the old target then stays in place.
    if (::close(fd) != 0) return make_error(std::strerror(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return make_error(std::strerror(errno));
    return {};
}

}  // namespace tavelo::audio
