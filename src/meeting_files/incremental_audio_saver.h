#pragma once

// The recording's audio on its way to disk: mixed windows go to one continuous checkpoint encoder; the
// audio not yet inside a finished checkpoint is also held here, so a failed encoder (ffmpeg missing,
// hung or killed, a full disk) loses nothing: a new encoder is started later, after a back-off, with the
// held audio first. Held audio is bounded; past the bound new audio is dropped and reported once.
// `finalize` closes the encoder and joins the checkpoints into `audio.mp4` without re-encoding; the
// checkpoints stay until the stop has written the transcript and the completed metadata
// (`remove_checkpoints`), so a kill in between leaves a folder the next launch finishes.

#include "audio/audio_chunk.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/file_steps.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::meeting_files {

struct IncrementalSaverOptions {
    // FFMPEG_PATH by default; tests give their own.
    std::function<std::optional<std::filesystem::path>()> locate_ffmpeg;
    std::chrono::milliseconds write_timeout{10'000};
    std::chrono::milliseconds finish_timeout{60'000};
    std::chrono::milliseconds merge_timeout{600'000};
    std::chrono::milliseconds first_retry_delay{2'000};
    std::chrono::milliseconds max_retry_delay{60'000};
    std::uint64_t max_held_samples = 48000ull * 60 * 10;  // 10 minutes at 48 kHz
    // Told after each file step of the stop and of the launch recovery (tests end the program there).
    FileStepHook file_step;
};

// Removes a finished recording's `.checkpoints` (checkpoints, journal, lock), file by file; `step` is told
// after the first file went. A failure is logged: the launch removes what is left.
void remove_checkpoints_folder(const std::filesystem::path& checkpoints, const FileStepHook& hook,
                               std::string_view step);

// Joins finished checkpoint files, in order, into `target` without re-encoding; the list is written to
// `list_path` and the join goes through a hidden temporary file renamed over `target`.
util::Result<void> join_checkpoints(const std::filesystem::path& ffmpeg,
                                    const std::vector<std::filesystem::path>& files,
                                    const std::filesystem::path& list_path,
                                    const std::filesystem::path& target, std::uint32_t sample_rate,
                                    std::chrono::milliseconds timeout);

class IncrementalAudioSaver {
public:
    static util::Result<std::unique_ptr<IncrementalAudioSaver>> create(
        const std::filesystem::path& meeting_folder, std::uint32_t sample_rate,
        IncrementalSaverOptions options = {});
    ~IncrementalAudioSaver();
    IncrementalAudioSaver(const IncrementalAudioSaver&) = delete;
    IncrementalAudioSaver& operator=(const IncrementalAudioSaver&) = delete;

    // Keeps the chunk's samples and passes them to the encoder. Only `data` is used.
    util::Result<void> add_chunk(audio::AudioChunk chunk);
    // Last checkpoint and join into `audio.mp4`; the path of `audio.mp4`. The checkpoints stay.
    util::Result<std::filesystem::path> finalize();
    // The last step of a saved stop, once the transcript and the completed metadata are on the disk.
    void remove_checkpoints();

    std::uint32_t checkpoint_count() const;
    std::uint64_t held_samples() const;
    // True once audio had to be dropped because the held audio reached its bound.
    bool held_limit_reached() const { return limit_reached_; }
    // Samples dropped at that bound, for the stop's report of what was lost.
    std::uint64_t dropped_samples() const;
    // Why checkpoints cannot be written right now (the encoder failed and no checkpoint succeeded since),
    // with its kind (DiskFull for a full disk).
    std::optional<util::Error> failure() const;
    // Notices an encoder that ended since the last chunk, so its failure is known without waiting for
    // the next one. Same thread as add_chunk.
    void poll_encoder();
    // Audio received but not inside a finished checkpoint.
    std::uint64_t unsaved_samples() const;
    // Audio inside finished checkpoints.
    std::uint64_t saved_samples() const;

private:
    IncrementalAudioSaver(std::filesystem::path meeting_folder, std::uint32_t sample_rate,
                          IncrementalSaverOptions options);
    util::Result<void> ensure_encoder();
    util::Result<void> feed_held();
    void encoder_failed(util::Error why);
    // The kind of the encoder failure behind `error`, when it has none of its own.
    util::Error with_failure_kind(util::Error error) const;
    void on_checkpoint(std::uint64_t run_start_sample, std::uint32_t number, double end_seconds);
    util::Result<std::filesystem::path> merge();

    std::filesystem::path meeting_folder_;
    std::filesystem::path checkpoints_dir_;
    std::uint32_t sample_rate_;
    IncrementalSaverOptions options_;

    std::unique_ptr<CheckpointEncoder> encoder_;
    std::uint64_t run_start_sample_ = 0;  // first sample the running encoder got
    std::uint64_t samples_fed_ = 0;       // samples handed to the running encoder, absolute
    std::uint32_t runs_ = 0;
    std::chrono::steady_clock::time_point retry_at_{};
    std::chrono::milliseconds retry_delay_;
    bool limit_reached_ = false;

    // Shared with the encoder's reader thread.
    mutable std::mutex mutex_;
    std::deque<std::vector<float>> held_;  // audio from held_start_ on, in order
    std::uint64_t held_start_ = 0;         // absolute index of the first held sample
    std::uint64_t held_count_ = 0;
    std::uint64_t confirmed_end_ = 0;  // absolute end of the audio inside finished checkpoints
    std::uint32_t checkpoint_count_ = 0;
    std::uint64_t dropped_samples_ = 0;
    std::optional<util::Error> failure_;
};

}  // namespace tavelo::meeting_files
