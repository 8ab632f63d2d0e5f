#pragma once

// One continuous AAC encoder for a whole recording: an ffmpeg process fed raw samples through a pipe
// that cuts its output into 30 s MP4 checkpoint files. One encoder means no priming gap at the joints;
// every finished checkpoint is a complete file, renamed from its temporary name only once ffmpeg has
// closed it, so a crash leaves the finished ones playable. ffmpeg writes every packet at once, so a full
// disk stops it within a packet instead of at its next buffer flush seconds later.

#include "meeting_files/ffmpeg/child_process.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::meeting_files {

inline constexpr std::uint32_t kCheckpointSeconds = 30;
// ffmpeg's AAC encoder puts this many priming samples before the audio of each run.
inline constexpr std::uint32_t kAacPrimingSamples = 1024;

// "audio_chunk_{:03}.mp4"
std::string checkpoint_file_name(std::uint32_t number);

// ffmpeg's arguments for the checkpoints' audio: raw mono float samples at `sample_rate` on stdin, encoded
// to AAC. A piece the recovery writes in place of a damaged checkpoint is encoded with the same ones, so
// the `-c copy` join takes its packets as the encoder's own.
std::vector<std::string> checkpoint_encoding_args(std::uint32_t sample_rate);

// What ffmpeg reads of a checkpoint, to its end or `limit` samples.
struct CheckpointReading {
    bool clean = false;         // no error on the way
    std::uint64_t samples = 0;  // mono, at the file's own rate
    std::string error;          // ffmpeg's words, or the run's, when not clean
};
CheckpointReading read_checkpoint(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                  std::uint64_t limit, std::chrono::milliseconds timeout);

struct CheckpointEncoderConfig {
    std::filesystem::path ffmpeg;
    std::filesystem::path checkpoints_dir;
    std::uint32_t sample_rate = 48000;
    std::uint32_t first_number = 0;  // number of this run's first checkpoint
};

class CheckpointEncoder {
public:
    // Called on the encoder's reader thread for each checkpoint finished and renamed; `end_seconds` is
    // where it ends on this run's output clock (priming included).
    using OnCheckpoint = std::function<void(std::uint32_t number, double end_seconds)>;

    static util::Result<std::unique_ptr<CheckpointEncoder>> start(const CheckpointEncoderConfig& config,
                                                                  OnCheckpoint on_checkpoint);
    ~CheckpointEncoder();
    CheckpointEncoder(const CheckpointEncoder&) = delete;
    CheckpointEncoder& operator=(const CheckpointEncoder&) = delete;

    // Hands samples to ffmpeg; fails when it does not take them within `timeout` or has gone.
    util::Result<void> write(std::span<const float> samples, std::chrono::milliseconds timeout);
    // Ends the input and waits for the last checkpoint; kills ffmpeg after `timeout`.
    util::Result<void> finish(std::chrono::milliseconds timeout);
    // Kills ffmpeg and removes its unfinished file.
    void abort();
    // True once ffmpeg has gone or a checkpoint it listed proved unreadable (a full disk).
    bool has_exited() const;
    // Why it ended, in ffmpeg's words where it gave some ("No space left on device").
    std::string exit_reason() const;
    // DiskFull when it ended on a file system with no room left; final once `has_exited`.
    util::ErrorKind exit_kind() const;

private:
    CheckpointEncoder(CheckpointEncoderConfig config, ffmpeg::ChildProcess child, OnCheckpoint on_checkpoint);
    void read_loop();
    void handle_line(const std::string& line);
    void remove_unfinished();

    CheckpointEncoderConfig config_;
    ffmpeg::ChildProcess child_;
    OnCheckpoint on_checkpoint_;
    mutable std::mutex mutex_;
    std::condition_variable outputs_closed_cv_;
    bool outputs_closed_ = false;
    bool broken_ = false;
    util::ErrorKind exit_kind_ = util::ErrorKind::Other;
    std::string stderr_tail_;
    std::thread reader_;
};

}  // namespace tavelo::meeting_files
