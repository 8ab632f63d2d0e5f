/*
 * Encodes live mono audio into numbered MP4 checkpoints through an ffmpeg child process. Samples
 * go in through its stdin; ffmpeg writes temporary files and lists each finished one on stdout. A
 * reader thread takes those lines, decodes the file as a test, renames it to its final name and
 * reports it to the callback. The mutex guards the state this thread shares with callers: the
 * error text, the error kind and the two end flags. A caller ends with finish to keep the last
 * partial checkpoint, or with abort to drop it.
 */
#include "meeting_files/checkpoint_encoder.h"

#include "core/logging/log.h"
#include "meeting_files/meeting_files.h"
#include "platform/atomic_file.h"
#include "util/own_thread.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::encode";
namespace fs = std::filesystem;

// This pair marks unfinished files. It builds ffmpeg's output pattern, recognises listed names and
// selects what the cleanup deletes, so all three change together.
constexpr std::string_view kTempPrefix = ".audio_chunk_";
constexpr std::string_view kTempSuffix = ".mp4.tmp";

// The segment muxer reads its output name as a pattern: a '%' of the folder must be doubled.
std::string segment_pattern(const fs::path& dir) {
    std::string escaped;
    for (char c : dir.string()) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    // The folder /rec/50% gives /rec/50%%/.audio_chunk_%03d.mp4.tmp; only the last percent sign is
    // left as a number field.
    return escaped + "/" + std::string(kTempPrefix) + "%03d" + std::string(kTempSuffix);
}

}  // namespace

// Three digits are a minimum width: 7 gives audio_chunk_007.mp4 and 1000 gives
// audio_chunk_1000.mp4, which plain text order puts before 999. Order checkpoints by number.
std::string checkpoint_file_name(std::uint32_t number) {
    return fmt::format("audio_chunk_{:03}.mp4", number);
}

std::vector<std::string> checkpoint_encoding_args(std::uint32_t sample_rate) {
    // Raw samples have no header, so format, rate and channel count must be stated before the
    // input and must match what write sends.
    return {"-f",         "f32le",  "-ar",  std::to_string(sample_rate),
            "-ac",        "1",      "-i",   "pipe:0",
            "-c:a",       "aac",    "-b:a", "192k",
            "-profile:a", "aac_low"};
}

// Decodes the file to mono floats and counts them by output size. The limit also caps that output,
// since it is held in memory: 48000 samples allow 192000 bytes.
CheckpointReading read_checkpoint(const fs::path& ffmpeg, const fs::path& file, std::uint64_t limit,
                                  std::chrono::milliseconds timeout) {
    // -xerror: a packet that fails to decode fails the reading instead of being skipped.
    auto run =
        ffmpeg::run_process(ffmpeg,
                            {"-hide_banner", "-nostats", "-v", "error", "-xerror", "-i", file.string(), "-ac",
                             "1", "-fs", std::to_string(limit * sizeof(float)), "-f", "f32le", "pipe:1"},
                            {}, ffmpeg::StdinMode::Closed, timeout);
    if (!run) return {false, 0, run.error()};
    const bool clean = run->status.success();
    // A failed decode still returns the samples obtained before the error, so callers must check
    // clean as well as the count.
    return {clean, std::min<std::uint64_t>(run->out.size() / sizeof(float), limit), clean ? "" : run->err};
}

Result<std::unique_ptr<CheckpointEncoder>> CheckpointEncoder::start(const CheckpointEncoderConfig& config,
                                                                    OnCheckpoint on_checkpoint) {
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error"};
    const auto encoding = checkpoint_encoding_args(config.sample_rate);
    args.insert(args.end(), encoding.begin(), encoding.end());
    // The list on stdout is what drives the reader thread. The MP4 format is named explicitly
    // because the .tmp ending does not reveal it, the start number lets a new encoder continue an
    // earlier numbering, and -y avoids an overwrite question that stdin, busy with audio, could
    // not answer.
    args.insert(args.end(), {"-map",
                             "0:a",
                             "-f",
                             "segment",
                             "-segment_time",
                             std::to_string(kCheckpointSeconds),
                             "-segment_format",
                             "mp4",
                             "-segment_format_options",
                             "movflags=+faststart:flush_packets=1",
                             "-segment_start_number",
                             std::to_string(config.first_number),
                             "-reset_timestamps",
                             "1",
                             "-segment_list",
                             "pipe:1",
                             "-segment_list_type",
                             "csv",
                             "-y",
                             segment_pattern(config.checkpoints_dir)});
    LOG_DEBUG("FFmpeg command: {:?} {}", config.ffmpeg.string(), fmt::join(args, " "));
    auto child = ffmpeg::ChildProcess::spawn(config.ffmpeg, args, ffmpeg::StdinMode::Pipe);
    if (!child) return make_error(fmt::format("Failed to spawn FFmpeg process: {}", child.error()));
    LOG_DEBUG("FFmpeg process spawned");
    // The reader thread captures the object's address, so the encoder lives on the heap and must
    // not be moved.
    return std::unique_ptr<CheckpointEncoder>(
        new CheckpointEncoder(config, std::move(child).value(), std::move(on_checkpoint)));
}

CheckpointEncoder::CheckpointEncoder(CheckpointEncoderConfig config, ffmpeg::ChildProcess child,
                                     OnCheckpoint on_checkpoint)
    : config_(std::move(config)), child_(std::move(child)), on_checkpoint_(std::move(on_checkpoint)) {
    // Started in the body, when all members are constructed, because the thread uses them at once.
    reader_ = util::start_thread("ckpt-encoder", [this] { read_loop(); });
}

CheckpointEncoder::~CheckpointEncoder() {
    // Killing first closes ffmpeg's outputs, which ends the read loop; otherwise the join could
    // wait without end. Temporary files are left in place here.
    child_.kill();
    if (reader_.joinable()) reader_.join();
}

void CheckpointEncoder::read_loop() {
    std::string out;
    std::string err;
    for (;;) {
        const bool open = child_.drain(out, err, std::chrono::milliseconds(200));
        // A read can stop in the middle of a line; the remainder stays in the buffer until a later
        // round completes it.
        for (auto newline = out.find('\n'); newline != std::string::npos; newline = out.find('\n')) {
            handle_line(out.substr(0, newline));
            out.erase(0, newline + 1);
        }
        {
            std::lock_guard lock(mutex_);
            stderr_tail_ = err;
        }
        if (!open) break;
    }
    // The last line counts even without a newline.
    if (!out.empty()) handle_line(out);
    // Asked before anything removes the unfinished file, which would free the space again.
    const ErrorKind kind = write_failure_kind(config_.checkpoints_dir);
    std::lock_guard lock(mutex_);
    // A specific kind recorded for a broken checkpoint is kept, as it was taken closer to the
    // failure.
    if (exit_kind_ == ErrorKind::Other) exit_kind_ = kind;
    // Set only after every listed line has been handled, so whoever wakes on it knows that no
    // further callback will come.
    outputs_closed_ = true;
    outputs_closed_cv_.notify_all();
}

// "<file>,<start>,<end>": a checkpoint ffmpeg has finished and closed.
void CheckpointEncoder::handle_line(const std::string& line) {
    // Example: .audio_chunk_004.mp4.tmp,120.0,150.0 gives number 4 and end 150. Lines with fewer
    // than two commas are ignored.
    const auto first = line.find(',');
    const auto last = line.rfind(',');
    if (first == std::string::npos || last == first) return;
    const std::string name = fs::path(line.substr(0, first)).filename().string();
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return;
    const std::string digits =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    std::uint32_t number = 0;
    double end_seconds = 0;
    // Both conversions throw on text without a number; such a line is skipped so that no exception
    // escapes the thread.
    try {
        number = static_cast<std::uint32_t>(std::stoul(digits));
        end_seconds = std::stod(line.substr(last + 1));
    } catch (const std::exception&) {
        return;
    }
    std::error_code ec;
    // ffmpeg may list a file it could not complete (the disk filled while it closed it): such a file must
    // not replace the audio held for it.
    const fs::path written = config_.checkpoints_dir / name;
    // Twice a checkpoint's length: more than the encoder ever puts in one.
    const std::uint64_t limit = 2ull * kCheckpointSeconds * config_.sample_rate;
    if (auto reading = read_checkpoint(config_.ffmpeg, written, limit, std::chrono::seconds(60));
        !reading.clean) {
        LOG_ERROR("Checkpoint {} is unreadable: {}", name, reading.error);
        const ErrorKind kind = write_failure_kind(config_.checkpoints_dir);
        fs::remove(written, ec);
        {
            // The broken flag makes has_exited true immediately, so write refuses samples without
            // waiting for the killed process's outputs to close.
            std::lock_guard lock(mutex_);
            exit_kind_ = kind;
            broken_ = true;
        }
        child_.kill();
        return;
    }
    // Only a checkpoint that is on the disk under its final name counts: a power cut must not leave a
    // short or empty file there.
    if (auto renamed =
            platform::rename_durably(written, config_.checkpoints_dir / checkpoint_file_name(number));
        !renamed) {
        LOG_ERROR("Failed to store checkpoint {}: {}", name, renamed.error());
        return;
    }
    // Runs on the reader thread with the mutex free, so the callback may query the encoder. It
    // must not call finish or abort or destroy the encoder, as these join this very thread.
    if (on_checkpoint_) on_checkpoint_(number, end_seconds);
}

Result<void> CheckpointEncoder::write(std::span<const float> samples, std::chrono::milliseconds timeout) {
    if (has_exited()) return make_error("FFmpeg process ended unexpectedly");
    // Sends the floats' memory as it is, which matches the declared f32le only on a little-endian
    // machine.
    return child_.write_stdin(std::as_bytes(samples), timeout);
}

bool CheckpointEncoder::has_exited() const {
    std::lock_guard lock(mutex_);
    return outputs_closed_ || broken_;
}

// Call once, and not after abort: the joins below need a thread that has not been joined yet.
Result<void> CheckpointEncoder::finish(std::chrono::milliseconds timeout) {
    LOG_DEBUG("Dropping stdin");
    // End of input makes ffmpeg complete and list the last, shorter checkpoint, so this has to
    // come before the wait.
    child_.close_stdin();
    LOG_DEBUG("Waiting for FFmpeg process to exit");
    {
        std::unique_lock lock(mutex_);
        if (!outputs_closed_cv_.wait_for(lock, timeout, [this] { return outputs_closed_; })) {
            // The reader needs the mutex to record its end and exit_kind locks it too, so holding
            // it through the join would deadlock.
            lock.unlock();
            child_.kill();
            reader_.join();
            remove_unfinished();
            return make_error(exit_kind(),
                              fmt::format("FFmpeg did not finish within {} s", timeout.count() / 1000));
        }
    }
    reader_.join();
    bool broken = false;
    {
        std::lock_guard lock(mutex_);
        broken = broken_;
    }
    // Checked before the exit status, because a broken checkpoint kills ffmpeg and the status
    // would then show only the kill and not the cause.
    if (broken) {
        remove_unfinished();
        return make_error(exit_kind(), "A checkpoint could not be written completely");
    }
    std::string out;
    std::string err;
    auto status = child_.wait(out, err, std::chrono::seconds(5));
    if (!status) return std::move(status).take_error();
    LOG_DEBUG("FFmpeg process exited with status: {}", status->text());
    if (!status->success()) {
        std::string tail;
        {
            std::lock_guard lock(mutex_);
            tail = stderr_tail_;
        }
        LOG_ERROR("FFmpeg process failed with status: {}", status->text());
        LOG_ERROR("FFmpeg stderr: {}", tail);
        remove_unfinished();
        return make_error(exit_kind(), fmt::format("FFmpeg process failed with status: {}", status->text()));
    }
    return {};
}

std::string CheckpointEncoder::exit_reason() const {
    std::lock_guard lock(mutex_);
    if (broken_) return "A checkpoint could not be written completely";
    // Trailing line ends go first, or the last line would be empty: "a\nDisk full\n" gives "Disk
    // full".
    std::string tail = stderr_tail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    const auto newline = tail.rfind('\n');
    std::string last = newline == std::string::npos ? tail : tail.substr(newline + 1);
    return last.empty() ? std::string("FFmpeg process ended unexpectedly") : last;
}

// Takes the mutex itself, so it must not be called with the lock held.
ErrorKind CheckpointEncoder::exit_kind() const {
    std::lock_guard lock(mutex_);
    return exit_kind_;
}

void CheckpointEncoder::abort() {
    // Process, then thread, then files: once both have stopped, nothing can create or rename a
    // file during the cleanup.
    child_.kill();
    if (reader_.joinable()) reader_.join();
    remove_unfinished();
}

void CheckpointEncoder::remove_unfinished() {
    std::error_code ec;
    // Finished checkpoints have other names and stay. The match is by name alone, so two encoders
    // must not share a folder at the same time. A folder that cannot be opened gives an empty
    // loop.
    for (const auto& entry : fs::directory_iterator(config_.checkpoints_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix)) fs::remove(entry.path(), ec);
    }
}

}  // namespace tavelo::meeting_files
