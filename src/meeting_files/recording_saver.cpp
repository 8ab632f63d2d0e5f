/*
 * Writes a meeting to disk while it is being recorded: audio chunks go from a queue through a
 * thread of their own into checkpoints, and transcript segments go into a journal and
 * transcripts.json. start_accumulation prepares the folder and returns the sending end of the
 * queue; stop_and_save ends the thread, then makes the audio file, the transcript and the
 * completed metadata, and removes the checkpoints last. mutex_ covers the meeting's state,
 * segments_mutex_ the segment list and the journal's writes, and writer_mutex_ the work on the
 * audio writer. Where two are held together, writer_mutex_ is taken before mutex_, and new code
 * has to keep that order.
 */
#include "meeting_files/recording_saver.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "meeting_files/meeting_folder.h"
#include "util/own_thread.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

using tavelo::core::AppHandle;
using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::Json;
using tavelo::util::kind_of_write_errno;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {

using audio::AudioChunk;
using audio::AudioError;
using audio::AudioReceiver;
using audio::AudioSender;
using audio::unbounded_audio_channel;
using recording_saver::SavedTranscriptSegment;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_saver";
namespace fs = std::filesystem;
// Also the divisor that turns sample counts into seconds in the loss messages and the metadata.
constexpr std::uint32_t kSaverSampleRate = 48000;
// The longest the loop sleeps on an empty queue, and so about how late it notices a stop request
// or a dead encoder.
constexpr std::chrono::milliseconds kReceiveWait{100};

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

// Writes an explicit null for a missing value, so the key is present in the event either way.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// What a failed finalize lost and what it kept: audio outside finished checkpoints is lost; the finished
// ones stay on disk and are joined at the next launch, but `audio.mp4` was not made now. None when the
// recording held no audio at all.
std::optional<std::string> audio_loss(const IncrementalAudioSaver& writer, const std::string& error) {
    const std::string_view why = util::text::trim_unicode_whitespace(error);  // ffmpeg ends with a newline
    const auto unsaved = writer.unsaved_samples();
    const auto kept = writer.saved_samples();
    // Both must be zero: with no unsaved samples but finished checkpoints there is audio, and what
    // failed is the joining.
    if (unsaved == 0 && writer.checkpoint_count() == 0) return std::nullopt;
    // 72000 unsaved samples give "1.5 s of audio not saved (...)"; with none unsaved the message
    // names audio.mp4 instead.
    std::string loss =
        unsaved > 0 ? fmt::format("{:.1f} s of audio not saved ({})", double(unsaved) / kSaverSampleRate, why)
                    : fmt::format("audio.mp4 not saved ({})", why);
    // 1440000 saved samples add "; 30.0 s of audio kept in the meeting folder, joined at the next
    // launch".
    if (kept > 0)
        loss += fmt::format("; {:.1f} s of audio kept in the meeting folder, joined at the next launch",
                            double(kept) / kSaverSampleRate);
    return loss;
}

}  // namespace

RecordingSaver::RecordingSaver(RecordingSaverOptions options) : options_(std::move(options)) {
    // Stored as a function and called when a recording starts, so the folder is looked up then and
    // not at construction.
    if (!options_.recordings_root) options_.recordings_root = [] { return get_default_recordings_folder(); };
}

RecordingSaver::~RecordingSaver() {
    // Covers a saver destroyed without stop_and_save. The thread still saves what is queued, but
    // nothing is finalized, so the checkpoints stay for the recovery.
    stop_requested_ = true;
    // The thread uses this object's members, so it must have ended before they are destroyed.
    if (accumulation_thread_.joinable()) accumulation_thread_.join();
    journal_fd_.reset();
    // Closing the descriptor gives up the folder lock. It comes after the thread and the journal
    // are done, so a recovery cannot take the folder while this saver still writes to it.
    lock_fd_.reset();
}

// Has to be set before start_accumulation to get a meeting folder: without a name no folder and no
// writer are made. A later call does not touch the metadata already copied, but stop_and_save puts
// the new name in its event.
void RecordingSaver::set_meeting_name(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    meeting_name_ = std::move(name);
}

std::optional<std::string> RecordingSaver::meeting_name() const {
    std::lock_guard lock(mutex_);
    return meeting_name_;
}

// start_accumulation copies the id into the metadata; a call after that changes only the value
// held here.
void RecordingSaver::set_meeting_id(std::optional<std::string> meeting_id) {
    std::lock_guard lock(mutex_);
    meeting_id_ = std::move(meeting_id);
}

std::optional<std::string> RecordingSaver::meeting_id() const {
    std::lock_guard lock(mutex_);
    return meeting_id_;
}

std::optional<fs::path> RecordingSaver::meeting_folder() const {
    std::lock_guard lock(mutex_);
    return meeting_folder_;
}

// The loop calls this reporter while it holds writer_mutex_ and mutex_, so the reporter must not
// call back into methods that take either, such as meeting_name().
void RecordingSaver::set_audio_error_reporter(std::function<void(AudioError)> reporter) {
    std::lock_guard lock(mutex_);
    error_reporter_ = std::move(reporter);
}

void RecordingSaver::set_write_failure_reporter(std::function<void(const Error&)> reporter) {
    std::lock_guard lock(mutex_);
    write_failure_reporter_ = std::move(reporter);
}

void RecordingSaver::write_failed(WrittenFile file, Error error) {
    // The files share one set of bits, and fetch_or returns the bits from before. If the audio
    // already fails, a metadata failure adds its bit but is not reported, so one full disk gives
    // one message instead of one for each file.
    if (failing_files_.fetch_or(file) != 0) return;
    std::function<void(const Error&)> reporter;
    std::optional<fs::path> folder;
    {
        // Copied out so that the reporter runs without mutex_ and may ask this object for its name
        // or folder.
        std::lock_guard lock(mutex_);
        reporter = write_failure_reporter_;
        folder = meeting_folder_;
    }
    // Only an error of unspecified kind is worked out from the folder; a kind already known is
    // kept.
    if (error.kind == ErrorKind::Other && folder) error.kind = write_failure_kind(*folder);
    if (reporter) reporter(error);
}

// Combines audio dropped during the recording with what the stop failed to save. Nothing here or
// in stop_and_save clears either, so it can still be asked after the stop.
std::optional<std::string> RecordingSaver::losses() const {
    std::shared_ptr<IncrementalAudioSaver> writer;
    std::optional<std::string> save_loss;
    {
        std::lock_guard lock(mutex_);
        // The shared pointer keeps the writer alive after the lock is released.
        writer = incremental_saver_;
        save_loss = save_loss_;
    }
    std::vector<std::string> parts;
    // 96000 dropped samples read as "2.0 s of audio were dropped ...".
    if (writer && writer->dropped_samples() > 0)
        parts.push_back(fmt::format("{:.1f} s of audio were dropped while checkpoints could not be written",
                                    double(writer->dropped_samples()) / kSaverSampleRate));
    if (save_loss) parts.push_back(*save_loss);
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, "; "));
}

Result<AudioSender> RecordingSaver::start_accumulation() {
    LOG_INFO("Initializing incremental audio saver for recording");
    auto [sender, receiver] = unbounded_audio_channel();
    // Without a name the call still succeeds and returns a sender, but the loop discards the
    // chunks, and a stop with auto-save on reports that there is no saver.
    const auto name = meeting_name();
    if (name) {
        // The lambda gathers the early returns so that each failure gets the same prefix below.
        // Members are assigned only at its end, so a failed start leaves none of them half set.
        auto prepared = [&]() -> Result<void> {
            auto folder = create_meeting_folder(options_.recordings_root(), *name);
            if (!folder) return std::move(folder).take_error();
            auto writer = IncrementalAudioSaver::create(*folder, kSaverSampleRate, options_.incremental);
            if (!writer) return std::move(writer).take_error();
            MeetingMetadata metadata;
            metadata.meeting_name = name;
            metadata.meeting_id = meeting_id();
            metadata.saved_in_app = false;
            metadata.created_at = now_rfc3339();
            // On disk before the first chunk is accepted, because the recovery passes over a
            // folder without readable metadata.
            if (auto written = write_metadata(*folder, metadata); !written) return written;
            const fs::path checkpoints = *folder / ".checkpoints";
            // While this is held, take_folder_lock in the recovery fails and the folder is left
            // alone. Failing to get it does not stop the recording.
            platform::Fd lock_fd(
                ::open((checkpoints / kRecordingLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (lock_fd && ::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0)
                LOG_WARN("Meeting folder lock is held");
            // O_APPEND puts each write at the end of the journal. If it cannot be opened, the
            // recording goes on with transcripts.json alone.
            platform::Fd journal_fd(::open((checkpoints / kSegmentJournalName).c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            if (!journal_fd) LOG_WARN("Cannot open the transcript journal: {}", std::strerror(errno));
            // Taken only for the assignments: meeting_id() above locks mutex_ itself, so holding
            // it earlier would deadlock.
            std::lock_guard lock(mutex_);
            lock_fd_ = std::move(lock_fd);
            journal_fd_ = std::move(journal_fd);
            meeting_folder_ = *folder;
            incremental_saver_ = std::shared_ptr<IncrementalAudioSaver>(std::move(writer).value());
            metadata_ = metadata;
            return {};
        }();
        if (!prepared) {
            LOG_ERROR("Failed to initialize meeting folder: {}", prepared.error());
            return make_error(prepared.error_kind(),
                              fmt::format("Failed to initialize meeting folder: {}", prepared.error()));
        }
        LOG_INFO("Successfully initialized meeting folder structure");
    }
    is_accumulating_ = true;
    // Started after the members are set, because the loop copies the writer once at its start and
    // would not see one assigned later.
    accumulation_thread_ = util::start_thread(
        "saver", [this, r = std::move(receiver)]() mutable { accumulation_loop(std::move(r)); });
    // A structured binding is not moved on return by itself, hence the explicit move.
    return std::move(sender);
}

// Ends in one of two ways: the queue is closed, or it is empty after a stop was requested. A
// failed write does not end it; the next chunk is tried again.
void RecordingSaver::accumulation_loop(AudioReceiver receiver) {
    LOG_INFO("Recording saver accumulation task started (incremental mode)");
    std::shared_ptr<IncrementalAudioSaver> writer;
    std::function<void(AudioError)> reporter;
    {
        std::lock_guard lock(mutex_);
        writer = incremental_saver_;
        reporter = error_reporter_;
    }
    bool overflow_reported = false;
    for (;;) {
        AudioChunk chunk;
        const auto status = receiver.receive_for(chunk, kReceiveWait);
        if (status == AudioReceiver::Status::Closed) break;
        // At the stop, everything queued is still saved; only an idle queue ends the loop early.
        if (status == AudioReceiver::Status::Empty && stop_requested_) break;
        // Chunks are still taken off the queue without a writer, so the unbounded queue does not
        // grow for the whole recording.
        if (!writer) {
            if (status == AudioReceiver::Status::Received)
                LOG_ERROR("Incremental saver not available while accumulating");
            continue;
        }
        std::optional<Error> failure;
        {
            std::lock_guard lock(writer_mutex_);
            // Between chunks too: an encoder that died on a full disk is told within one wait.
            if (status == AudioReceiver::Status::Empty) {
                writer->poll_encoder();
            } else if (auto added = writer->add_chunk(std::move(chunk)); !added) {
                LOG_ERROR("Failed to add chunk to incremental saver: {}", added.error());
                // Reported at most once for each run of the loop, since the flag is never reset,
                // even if the writer catches up and fills again.
                if (writer->held_limit_reached() && !overflow_reported) {
                    overflow_reported = true;
                    std::lock_guard state_lock(mutex_);
                    if (error_reporter_) error_reporter_(AudioError::BufferOverflow);
                }
            }
            // Read under writer_mutex_ but acted on after it is released, so the reporter does not
            // hold up other users of the writer.
            failure = writer->failure();
        }
        // Told at once, not at the stop; again only after checkpoints had worked in between.
        if (failure)
            write_failed(kAudioFiles, std::move(*failure));
        else
            write_succeeded(kAudioFiles);
    }
    LOG_INFO("Recording saver accumulation task ended");
}

// Has an effect only once a named recording has started; before that there is no metadata to
// change and the names are dropped.
void RecordingSaver::set_device_info(std::optional<std::string> microphone,
                                     std::optional<std::string> system_audio) {
    update_metadata("device info", [&](MeetingMetadata& metadata) {
        metadata.devices = recording_saver::DeviceInfo{std::move(microphone), std::move(system_audio)};
    });
}

// Replaces the whole list, so the caller passes all intervals and not just new ones.
void RecordingSaver::set_quiet_intervals(std::vector<QuietInterval> intervals) {
    update_metadata("quiet lanes",
                    [&](MeetingMetadata& metadata) { metadata.quiet_intervals = std::move(intervals); });
}

void RecordingSaver::update_metadata(std::string_view what,
                                     const std::function<void(MeetingMetadata&)>& change) {
    std::optional<MeetingMetadata> copy;
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(mutex_);
        // Empty until start_accumulation has prepared a folder; the change is then not kept for
        // later.
        if (!metadata_) return;
        // Runs with mutex_ held, so `change` must not call a method that locks it. The copy made
        // next lets the slow write happen outside the lock.
        change(*metadata_);
        copy = metadata_;
        folder = meeting_folder_;
    }
    if (folder) {
        // The whole file is rewritten from the copy. If that fails the change stays in metadata_,
        // and the next write carries it along.
        if (auto written = write_metadata(*folder, *copy); !written) {
            LOG_WARN("Failed to update metadata with {}: {}", what, written.error());
            write_failed(kMetadataFile, std::move(written).take_error());
        } else {
            write_succeeded(kMetadataFile);
        }
    }
}

void RecordingSaver::add_transcript_segment(recording_saver::SavedTranscriptSegment segment) {
    // Journaled before anything else: if the program dies before transcripts.json is rewritten,
    // the recovery still finds the segment here.
    if (auto journaled = journal(segment); !journaled)
        write_failed(kJournalFile, std::move(journaled).take_error());
    else
        write_succeeded(kJournalFile);
    {
        std::lock_guard lock(segments_mutex_);
        // The same number means a newer text for the same segment, which takes its place in the
        // list. The journal gets a second line instead, and keep_segment in the recovery settles
        // that the same way.
        auto found = std::find_if(transcript_segments_.begin(), transcript_segments_.end(),
                                  [&](const auto& held) { return held.sequence_id == segment.sequence_id; });
        // Copied because the segment is moved from before the log line needs them.
        const std::string id = segment.id;
        const auto sequence_id = segment.sequence_id;
        if (found != transcript_segments_.end()) {
            *found = std::move(segment);
            LOG_INFO("Updated transcript segment {} (seq: {}) - total segments: {}", id, sequence_id,
                     transcript_segments_.size());
        } else {
            transcript_segments_.push_back(std::move(segment));
            LOG_INFO("Added new transcript segment {} (seq: {}) - total segments: {}", id, sequence_id,
                     transcript_segments_.size());
        }
    }
    // Writes the full list again for each segment, after segments_mutex_ is released, because
    // get_transcript_segments takes it again.
    if (auto folder = meeting_folder()) {
        if (auto written = write_transcripts_json(*folder); !written) {
            LOG_WARN("Failed to write incremental transcript update: {}", written.error());
            write_failed(kTranscriptsFile, std::move(written).take_error());
        } else {
            write_succeeded(kTranscriptsFile);
        }
    }
}

Result<void> RecordingSaver::journal(const recording_saver::SavedTranscriptSegment& segment) {
    std::lock_guard lock(segments_mutex_);  // one writer at a time keeps the lines whole
    // No journal counts as success: it could not be opened, no meeting folder was made, or the
    // stop has already closed it.
    if (!journal_fd_) return {};
    // One segment becomes one line: the compact form has no line breaks and escapes those inside
    // the text. Invalid UTF-8 is replaced by a substitute character, where the default would
    // throw.
    const std::string line =
        recording_saver::to_json(segment).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::size_t written = 0;
    // write may take only part of the data: if it accepts 60 bytes of a 100-byte line, the next
    // round sends the other 40.
    while (written < line.size()) {
        const ssize_t n = ::write(journal_fd_.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is treated as an I/O error; otherwise the loop could
        // run forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            LOG_WARN("Failed to append to the transcript journal: {}", std::strerror(error));
            return make_error(kind_of_write_errno(error), std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Returns a copy, so callers can write or search it without holding up new segments.
std::vector<recording_saver::SavedTranscriptSegment> RecordingSaver::get_transcript_segments() const {
    std::lock_guard lock(segments_mutex_);
    return transcript_segments_;
}

Result<void> RecordingSaver::write_transcripts_json(const fs::path& folder) const {
    return write_transcripts_file(folder, get_transcript_segments());
}

Result<void> RecordingSaver::write_transcripts_file(const fs::path& folder,
                                                    const std::vector<SavedTranscriptSegment>& segments) {
    LOG_INFO("Writing {} transcript segments to JSON", segments.size());
    const std::string text = print_pretty(transcripts_file_json(segments, now_rfc3339()));
    if (auto written = write_file_atomically(folder, "transcripts.json", text); !written) {
        LOG_ERROR("Failed to write transcript temp file to {}: {}", (folder / "transcripts.json").string(),
                  written.error());
        // The kind is passed on along with the new text, so a caller can still tell a full disk
        // from other failures.
        return make_error(written.error_kind(),
                          fmt::format("Failed to write temp file: {}", written.error()));
    }
    LOG_INFO("✅ Successfully wrote transcripts.json with {} segments", segments.size());
    return {};
}

Result<void> RecordingSaver::write_metadata(const fs::path& folder, const MeetingMetadata& metadata) {
    return write_file_atomically(folder, "metadata.json", print_pretty(to_json(metadata)));
}

// Each step is left early on failure, before the metadata says completed and before the
// checkpoints are removed, so what the recovery needs stays in the folder. The thread is ended
// first in every case, even when nothing is to be saved.
Result<std::optional<std::string>> RecordingSaver::stop_and_save(AppHandle& app,
                                                                 std::optional<double> recording_duration,
                                                                 Result<AutoSave> auto_save) {
    LOG_INFO("Stopping recording saver - using incremental saving approach");
    is_accumulating_ = false;
    // The pipeline has ended and closed the saver queue by now; the thread saves what is still queued.
    stop_requested_ = true;
    if (accumulation_thread_.joinable()) accumulation_thread_.join();

    if (!auto_save) {
        LOG_WARN("Failed to load recording preferences: {}", auto_save.error());
        return make_error(fmt::format("Failed to load recording preferences: {}", auto_save.error()));
    }
    // Success with an empty optional: nothing was saved and nothing failed.
    if (*auto_save == AutoSave::Off) {
        LOG_INFO("Auto-save disabled, skipping save");
        return std::optional<std::string>();
    }
    std::shared_ptr<IncrementalAudioSaver> writer;
    std::optional<fs::path> folder;
    std::optional<MeetingMetadata> metadata;
    std::optional<std::string> name;
    {
        std::lock_guard lock(mutex_);
        writer = incremental_saver_;
        folder = meeting_folder_;
        metadata = metadata_;
        name = meeting_name_;
    }
    if (!writer) {
        LOG_ERROR("No incremental saver initialized - cannot save recording");
        return make_error("No incremental saver initialized");
    }
    fs::path audio_path;
    {
        // The thread has been joined, but the writer is still used under its mutex as everywhere
        // else; it is held until the audio path is known.
        std::lock_guard lock(writer_mutex_);
        auto finalized = writer->finalize();
        if (!finalized) {
            LOG_ERROR("❌ Failed to finalize incremental saver: {}", finalized.error());
            // A recording that never held any audio has nothing that failed to be written.
            if (auto loss = audio_loss(*writer, finalized.error())) {
                {
                    // Kept in a block of its own because write_failed takes mutex_ too and would
                    // otherwise deadlock.
                    std::lock_guard state_lock(mutex_);
                    save_loss_ = loss;
                }
                write_failed(kAudioFiles, Error{finalized.error(), finalized.error_kind()});
                // Still "recording", so the next launch finishes it from the checkpoints.
                if (metadata && folder) {
                    // Works on a copy, so the note about the failure does not enter metadata_.
                    MeetingMetadata failed = *metadata;
                    failed.save_error = std::move(loss);
                    // The recovery reads this back as the seconds to count as unsaved. 50000
                    // samples are 1.04166... s, stored as 1.042.
                    if (const auto unsaved = writer->unsaved_samples(); unsaved > 0)
                        failed.unsaved_audio_seconds =
                            std::round(double(unsaved) / kSaverSampleRate * 1000) / 1000;
                    if (auto written = write_metadata(*folder, failed); !written)
                        LOG_WARN("Failed to note the failed save in the metadata: {}", written.error());
                }
            }
            return make_error(finalized.error_kind(),
                              fmt::format("Failed to finalize audio: {}", finalized.error()));
        }
        audio_path = *finalized;
        LOG_INFO("✅ Successfully finalized audio: {}", audio_path.string());
    }
    // One reading of the segments for the file and for where it ends, so a segment that arrives meanwhile
    // is neither lost nor transcribed twice at the next launch.
    const auto segments = get_transcript_segments();
    if (folder) {
        if (auto written = write_transcripts_file(*folder, segments); !written) {
            LOG_ERROR("❌ Failed to write final transcripts: {}", written.error());
            {
                std::lock_guard state_lock(mutex_);
                save_loss_ = fmt::format("transcripts not saved ({})", written.error());
            }
            // The audio file is already made by now, but the status stays "recording", so the next
            // launch writes the transcript from the journal and what transcripts.json last held.
            write_failed(kTranscriptsFile, Error{written.error(), written.error_kind()});
            return make_error(written.error_kind(),
                              fmt::format("Failed to save transcripts: {}", written.error()));
        }
        std::error_code ec;
        if (!fs::exists(*folder / "transcripts.json", ec)) {
            LOG_ERROR("❌ Transcript file was not created at: {}", (*folder / "transcripts.json").string());
            return make_error("Transcript file verification failed");
        }
        LOG_INFO("✅ Transcripts saved and verified at: {}", (*folder / "transcripts.json").string());
        reached(options_.incremental.file_step, file_step::kStopTranscript);
    }
    if (metadata && folder) {
        MeetingMetadata done = *metadata;
        done.status = "completed";
        done.completed_at = now_rfc3339();
        // The caller's duration wins; otherwise the end of the last segment in the list stands in,
        // and with no segments the field is left as it was.
        if (recording_duration) {
            done.duration_seconds = recording_duration;
        } else if (!segments.empty()) {
            done.duration_seconds = segments.back().audio_end_time;
        }
        // Takes the highest end because the list is in order of arrival: ends of 10, 42 and 37
        // give 42. With no segments it is 0, so all of the audio counts as not transcribed.
        if (transcription_unfinished_) {
            double end = 0;
            for (const auto& segment : segments) end = std::max(end, segment.audio_end_time);
            done.untranscribed_from_seconds = end;
        }
        if (auto written = write_metadata(*folder, done); !written) {
            LOG_ERROR("❌ Failed to update metadata to completed: {}", written.error());
            write_failed(kMetadataFile, Error{written.error(), written.error_kind()});
            return make_error(written.error_kind(),
                              fmt::format("Failed to update metadata: {}", written.error()));
        }
        LOG_INFO("✅ Metadata updated with duration: {}s",
                 done.duration_seconds ? fmt::format("Some({})", *done.duration_seconds) : "None");
        reached(options_.incremental.file_step, file_step::kStopMetadata);
    }
    // Last: until the metadata says completed, the journal and the checkpoints are what the next launch
    // finishes the recording from.
    {
        // The journal lies in the folder removed next. A segment that arrives after this finds no
        // journal, which journal() accepts.
        std::lock_guard lock(segments_mutex_);
        journal_fd_.reset();
    }
    {
        std::lock_guard lock(writer_mutex_);
        writer->remove_checkpoints();
    }
    Json payload = Json::object();
    payload["audio_file"] = audio_path.string();
    payload["meeting_folder"] = folder ? Json(folder->string()) : Json(nullptr);
    payload["meeting_name"] = optional_text(name);
    payload["transcript_file"] = folder ? Json((*folder / "transcripts.json").string()) : Json(nullptr);
    // Everything is saved by now, so an exception from the event is logged and does not turn the
    // stop into a failure.
    try {
        app.emit("recording-saved", payload);
    } catch (const std::exception& error) {
        LOG_WARN("Failed to emit recording-saved event: {}", error.what());
    }
    {
        // Reached only on success; after a failed stop the segments stay in memory and can still
        // be read.
        std::lock_guard lock(segments_mutex_);
        transcript_segments_.clear();
    }
    return std::optional<std::string>(audio_path.string());
}

}  // namespace tavelo::meeting_files
