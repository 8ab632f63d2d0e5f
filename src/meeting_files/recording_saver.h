#pragma once

// The saver of one recording: meeting folder, `metadata.json`, `transcripts.json`, the transcript
// segments received in-process from the transcription side, and the hand-over of mixed windows to the
// checkpoint writer on its own accumulation thread. `stop_and_save` drains that thread before the final
// join, so no window still queued at the stop is lost.

#include "audio/audio_channel.h"
#include "audio/audio_error.h"
#include "meeting_files/incremental_audio_saver.h"
#include "meeting_files/meeting_files.h"
#include "platform/fd.h"
#include "util/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::meeting_files {

// Beside the checkpoints of a meeting being recorded.
inline constexpr const char* kSegmentJournalName = "segments.jsonl";
inline constexpr const char* kRecordingLockName = ".recording.lock";

// Whether the final save writes the meeting folder (the user's auto-save preference).
enum class AutoSave : std::uint8_t { On, Off };

struct RecordingSaverOptions {
    // The recordings root; the default recordings folder when unset.
    std::function<std::filesystem::path()> recordings_root;
    IncrementalSaverOptions incremental;
};

class RecordingSaver {
public:
    explicit RecordingSaver(RecordingSaverOptions options = {});
    ~RecordingSaver();
    RecordingSaver(const RecordingSaver&) = delete;
    RecordingSaver& operator=(const RecordingSaver&) = delete;

    void set_meeting_name(std::optional<std::string> name);
    std::optional<std::string> meeting_name() const;
    // The app's meeting this recording is saved into (none: a new meeting); written into metadata.json.
    void set_meeting_id(std::optional<std::string> meeting_id);
    std::optional<std::string> meeting_id() const;
    std::optional<std::filesystem::path> meeting_folder() const;

    // Makes the meeting folder and starts the accumulation thread; the sender takes mixed windows. A folder
    // that cannot be made is an error (the recording start refuses then). Without a meeting name there is
    // no folder, as before: the audio is dropped.
    util::Result<audio::AudioSender> start_accumulation();
    // Where a failure that the pages must hear of goes (the recording's error policy): BufferOverflow when
    // unsaved audio reached its bound.
    void set_audio_error_reporter(std::function<void(audio::AudioError)> reporter);
    // Where a failure to write the recording's files goes (a full disk, a dead encoder), once per failure
    // episode: from the first failed write until every file writes again, the final save included. The
    // reason as the system or ffmpeg gave it, with its kind (DiskFull for a full disk).
    void set_write_failure_reporter(std::function<void(const util::Error&)> reporter);
    // What was recorded but did not reach the meeting folder (audio dropped at the held-audio bound, audio
    // or transcripts the final save could not write); none when nothing was lost.
    std::optional<std::string> losses() const;

    void set_device_info(std::optional<std::string> microphone, std::optional<std::string> system_audio);
    // Every quiet stretch of the lanes so far, written into metadata.json at once.
    void set_quiet_intervals(std::vector<QuietInterval> intervals);
    // Speech of this recording is still being transcribed and the stop gives up on it: the final save marks
    // where the transcript it writes ends, so the next launch transcribes the audio after it.
    void mark_transcription_unfinished() { transcription_unfinished_ = true; }
    void add_transcript_segment(recording_saver::SavedTranscriptSegment segment);
    std::vector<recording_saver::SavedTranscriptSegment> get_transcript_segments() const;
    util::Result<void> write_transcripts_json(const std::filesystem::path& folder) const;
    static util::Result<void> write_metadata(const std::filesystem::path& folder,
                                             const MeetingMetadata& metadata);

    // The final save, in an order of which every prefix is a state the next launch finishes: `audio.mp4`,
    // `transcripts.json`, `metadata.json` completed, then `.checkpoints` removed. The path of `audio.mp4`,
    // or nothing when saving is off. The caller reads the
    // preference (or the failure to read it), so this room never opens the preferences file.
    util::Result<std::optional<std::string>> stop_and_save(core::AppHandle& app,
                                                           std::optional<double> recording_duration,
                                                           util::Result<AutoSave> auto_save = AutoSave::On);

private:
    // Changes the metadata held and writes it; `what` names the change in the log.
    void update_metadata(std::string_view what, const std::function<void(MeetingMetadata&)>& change);
    void accumulation_loop(audio::AudioReceiver receiver);
    util::Result<void> journal(const recording_saver::SavedTranscriptSegment& segment);
    static util::Result<void> write_transcripts_file(
        const std::filesystem::path& folder,
        const std::vector<recording_saver::SavedTranscriptSegment>& segments);

    RecordingSaverOptions options_;
    mutable std::mutex mutex_;  // metadata, folder, name, writer
    std::optional<MeetingMetadata> metadata_;
    std::optional<std::filesystem::path> meeting_folder_;
    std::optional<std::string> meeting_name_;
    std::optional<std::string> meeting_id_;
    std::shared_ptr<IncrementalAudioSaver> incremental_saver_;
    std::mutex writer_mutex_;  // held for one add_chunk and for the whole finalize
    std::function<void(audio::AudioError)> error_reporter_;
    std::function<void(const util::Error&)> write_failure_reporter_;
    std::optional<std::string> save_loss_;  // under mutex_

    // The files whose last write failed; the episode starts when the first of them fails.
    enum WrittenFile : unsigned {
        kAudioFiles = 1,
        kTranscriptsFile = 2,
        kJournalFile = 4,
        kMetadataFile = 8
    };
    std::atomic<unsigned> failing_files_{0};
    void write_failed(WrittenFile file, util::Error error);
    void write_succeeded(WrittenFile file) { failing_files_ &= ~unsigned(file); }

    mutable std::mutex segments_mutex_;
    std::vector<recording_saver::SavedTranscriptSegment> transcript_segments_;

    // In `.checkpoints`: one JSON line per segment as it arrives, read back by the recovery after a crash;
    // and a lock held while this process records into the folder, so the recovery leaves it alone.
    platform::Fd journal_fd_;
    platform::Fd lock_fd_;

    std::atomic<bool> transcription_unfinished_{false};
    std::atomic<bool> is_accumulating_{false};
    std::atomic<bool> stop_requested_{false};
    std::thread accumulation_thread_;
};

}  // namespace tavelo::meeting_files
