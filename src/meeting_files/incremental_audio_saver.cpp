/*
 * Keeps recorded audio in memory until a checkpoint file is known to hold it, and joins the
 * checkpoints into audio.mp4 at the end. add_chunk stores each accepted block in held_ and passes
 * it to a running CheckpointEncoder; the encoder's callback, on_checkpoint, moves confirmed_end_
 * forward and frees the blocks before it. When an encoder dies, the next one starts at
 * confirmed_end_ and is fed the held audio again. mutex_ guards what the callback shares with the
 * recording thread; the encoder pointer, samples_fed_ and the retry times are used without it.
 * finalize ends the encoder and merges, and remove_checkpoints belongs after it.
 */
#include "meeting_files/incremental_audio_saver.h"

#include "core/logging/log.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "meeting_files/ffmpeg_path.h"
#include "meeting_files/meeting_files.h"
#include "platform/atomic_file.h"

#include <fmt/format.h>
#include <cmath>
#include <fstream>
#include <utility>

using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {

using audio::AudioChunk;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::incremental_saver";
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFfmpegMissingForCheckpoint =
    "FFmpeg not found. Please install FFmpeg to save recordings.";

// A line of the concat list; a quote inside the path is written as '\'' so the path ends at its quote.
std::string concat_list_line(const fs::path& path) {
    // A path /rec/it's/a.mp4 becomes file '/rec/it'\''s/a.mp4': the quote is closed, one escaped
    // quote is added, and the quote is opened again.
    std::string escaped;
    for (char c : path.string()) {
        if (c == '\'')
            escaped += "'\\''";
        else
            escaped += c;
    }
    return fmt::format("file '{}'\n", escaped);
}

}  // namespace

Result<std::unique_ptr<IncrementalAudioSaver>> IncrementalAudioSaver::create(
    const fs::path& meeting_folder, std::uint32_t sample_rate, IncrementalSaverOptions options) {
    const fs::path checkpoints = meeting_folder / ".checkpoints";
    std::error_code ec;
    if (!fs::is_directory(checkpoints, ec))
        return make_error(fmt::format("Checkpoints directory does not exist: {}", checkpoints.string()));
    if (!options.locate_ffmpeg) options.locate_ffmpeg = [] { return ffmpeg::ffmpeg_path(); };
    return std::unique_ptr<IncrementalAudioSaver>(
        new IncrementalAudioSaver(meeting_folder, sample_rate, std::move(options)));
}

IncrementalAudioSaver::IncrementalAudioSaver(fs::path meeting_folder, std::uint32_t sample_rate,
                                             IncrementalSaverOptions options)
    : meeting_folder_(std::move(meeting_folder)), checkpoints_dir_(meeting_folder_ / ".checkpoints"),
      sample_rate_(sample_rate), options_(std::move(options)), retry_delay_(options_.first_retry_delay) {}

// Finished in the body, while the members still exist, because the encoder's callback locks mutex_
// and edits held_.
IncrementalAudioSaver::~IncrementalAudioSaver() {
    // A recording dropped without finalize: the encoder closes its current checkpoint normally.
    if (encoder_) (void)encoder_->finish(options_.finish_timeout);
}

std::uint32_t IncrementalAudioSaver::checkpoint_count() const {
    std::lock_guard lock(mutex_);
    return checkpoint_count_;
}

std::uint64_t IncrementalAudioSaver::held_samples() const {
    std::lock_guard lock(mutex_);
    return held_count_;
}

Result<void> IncrementalAudioSaver::add_chunk(AudioChunk chunk) {
    const std::size_t count = chunk.data.size();
    std::vector<float> copy_for_encoder;
    {
        std::lock_guard lock(mutex_);
        // A chunk that would pass the limit is refused whole: with a limit of 1000 and 900 held,
        // 200 more are counted as dropped and the 900 stay. Dropped samples take up no position,
        // so audio accepted later follows directly on what is held.
        if (held_count_ + count > options_.max_held_samples) {
            limit_reached_ = true;
            dropped_samples_ += count;
            return make_error("Audio held in memory reached its limit while checkpoints cannot be written");
        }
        if (count == 0) return {};
        held_.push_back(std::move(chunk.data));
        held_count_ += count;
    }
    // Read before ensure_encoder, which may start a new encoder. One that was already running has
    // had the earlier blocks and needs only the newest; a new one has had none.
    const bool was_running = encoder_ && !encoder_->has_exited();
    if (auto ready = ensure_encoder(); !ready) return ready;
    if (!encoder_) return {};              // waiting to retry; the audio stays held
    if (!was_running) return feed_held();  // a new encoder takes everything not yet in a checkpoint

    std::span<const float> samples;
    {
        std::lock_guard lock(mutex_);
        // Only the span is taken under the lock. The write happens outside it, because it may wait
        // up to write_timeout and on_checkpoint needs the mutex meanwhile.
        samples = std::span<const float>(held_.back());
    }
    // Only this thread removes blocks other than the ones before the confirmed end, and the newest block
    // is never before it while it is being written.
    if (auto written = encoder_->write(samples, options_.write_timeout); !written) {
        encoder_failed(Error{written.error(), written.error_kind()});
        return written;
    }
    samples_fed_ += count;
    return {};
}

// Success does not mean there is an encoder: during the back-off it returns success with encoder_
// empty, so add_chunk checks the pointer and finalize clears retry_at_ first.
Result<void> IncrementalAudioSaver::ensure_encoder() {
    poll_encoder();
    if (encoder_) return {};
    if (Clock::now() < retry_at_) return {};
    auto ffmpeg = options_.locate_ffmpeg();
    if (!ffmpeg) {
        encoder_failed(make_error(std::string(kFfmpegMissingForCheckpoint)));
        return make_error(std::string(kFfmpegMissingForCheckpoint));
    }
    LOG_DEBUG("Using FFmpeg at: {:?}", ffmpeg->string());
    std::uint64_t start;
    std::uint32_t first_number;
    {
        std::lock_guard lock(mutex_);
        // The new run takes over where the saved audio ends. With checkpoints 0 to 2 confirmed up
        // to sample 4320000, it starts at that sample and with file number 3, so the three files
        // are kept.
        start = confirmed_end_;
        first_number = checkpoint_count_;
    }
    const CheckpointEncoderConfig config{*ffmpeg, checkpoints_dir_, sample_rate_, first_number};
    // The callback keeps its own copy of start: the encoder reports times from the beginning of
    // its run, and on_checkpoint needs that run's start to place them in the recording.
    auto encoder = CheckpointEncoder::start(
        config, [this, start](std::uint32_t number, double end) { on_checkpoint(start, number, end); });
    if (!encoder) {
        encoder_failed(Error{encoder.error(), encoder.error_kind()});
        return std::move(encoder).take_error();
    }
    encoder_ = std::move(encoder).value();
    run_start_sample_ = start;
    // A position in the recording, not a count for this run: it marks the audio before start as
    // delivered, so feed_held begins at the first unconfirmed sample.
    samples_fed_ = start;
    ++runs_;
    return {};
}

Result<void> IncrementalAudioSaver::feed_held() {
    // Blocks are never removed while this thread writes them: the reader only drops blocks that end at or
    // before the confirmed end, and nothing past samples_fed_ can be confirmed.
    std::vector<std::span<const float>> parts;
    {
        std::lock_guard lock(mutex_);
        std::uint64_t at = held_start_;
        for (const auto& block : held_) {
            const std::uint64_t block_end = at + block.size();
            if (block_end > samples_fed_) {
                // Skips what is already delivered: with held_start_ 1000, blocks of 400 and 600
                // samples and samples_fed_ 1200, the first block gives its last 200 samples and
                // the second all 600.
                const std::uint64_t skip = samples_fed_ > at ? samples_fed_ - at : 0;
                parts.emplace_back(block.data() + skip, block.size() - skip);
            }
            at = block_end;
        }
    }
    for (auto part : parts) {
        if (auto written = encoder_->write(part, options_.write_timeout); !written) {
            encoder_failed(Error{written.error(), written.error_kind()});
            return written;
        }
        samples_fed_ += part.size();
    }
    return {};
}

std::uint64_t IncrementalAudioSaver::dropped_samples() const {
    std::lock_guard lock(mutex_);
    return dropped_samples_;
}

std::optional<Error> IncrementalAudioSaver::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::uint64_t IncrementalAudioSaver::unsaved_samples() const {
    std::lock_guard lock(mutex_);
    // Differs from held_samples, which counts whole blocks: with held_start_ 1000, 600 held and
    // confirmed_end_ 1200, 400 samples are unsaved.
    return held_start_ + held_count_ - confirmed_end_;
}

std::uint64_t IncrementalAudioSaver::saved_samples() const {
    std::lock_guard lock(mutex_);
    return confirmed_end_;
}

Error IncrementalAudioSaver::with_failure_kind(Error error) const {
    // A general error takes the kind of the last recorded failure, so a more precise cause noted
    // earlier reaches the caller; a kind that is already specific stays.
    if (auto failed = failure(); failed && error.kind == ErrorKind::Other) error.kind = failed->kind;
    return error;
}

void IncrementalAudioSaver::poll_encoder() {
    if (encoder_ && encoder_->has_exited()) encoder_failed(Error{encoder_->exit_reason(), ErrorKind::Other});
}

// Also called with no encoder, when ffmpeg is missing or a start fails; then it only records the
// reason and sets the back-off. Held audio is untouched, so the next run can encode it.
void IncrementalAudioSaver::encoder_failed(Error why) {
    if (encoder_) {
        LOG_ERROR("Checkpoint encoder failed: {}", why.message);
        // Must run without mutex_: the reader may still be in on_checkpoint, which takes it, and
        // the abort waits for the reader to end.
        encoder_->abort();
        // Known once its reader has ended, which the abort waits for.
        if (why.kind == ErrorKind::Other) why.kind = encoder_->exit_kind();
        encoder_.reset();
    }
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(why);
    }
    // Each failure doubles the next wait up to the maximum: with 1 s first and 30 s at most, the
    // waits are 1, 2, 4, 8, 16, then 30.
    retry_at_ = Clock::now() + retry_delay_;
    retry_delay_ = std::min(retry_delay_ * 2, options_.max_retry_delay);
}

void IncrementalAudioSaver::on_checkpoint(std::uint64_t run_start_sample, std::uint32_t number,
                                          double end_seconds) {
    // end_seconds is on the encoder's output timeline, which begins with the priming samples. At
    // 48000 Hz, 30.0 s is output sample 1440000; with a run start of 96000 the position in the
    // recording is 1536000 minus kAacPrimingSamples. The clamp to 0 keeps an output shorter than
    // the priming from wrapping to a huge unsigned value.
    const auto output_end = static_cast<std::int64_t>(std::llround(end_seconds * sample_rate_));
    const std::uint64_t end = run_start_sample + static_cast<std::uint64_t>(std::max<std::int64_t>(
                                                     0, output_end - kAacPrimingSamples));
    std::lock_guard lock(mutex_);
    const std::uint64_t previous = confirmed_end_;
    confirmed_end_ = std::max(confirmed_end_, end);
    checkpoint_count_ = std::max(checkpoint_count_, number + 1);
    failure_.reset();
    // Only blocks that end at or before the confirmed position go. With confirmed_end_ 1200, a
    // block from 1000 to 1400 stays whole, which is why feed_held may have to start inside a
    // block.
    while (!held_.empty() && held_start_ + held_.front().size() <= confirmed_end_) {
        held_start_ += held_.front().size();
        held_count_ -= held_.front().size();
        held_.pop_front();
    }
    const std::uint64_t samples = confirmed_end_ - previous;
    LOG_INFO("💾 Saved checkpoint {}: {:.2}s of audio ({} samples)", checkpoint_count_,
             static_cast<float>(samples) / static_cast<float>(sample_rate_), samples);
}

Result<fs::path> IncrementalAudioSaver::finalize() {
    LOG_INFO("Finalizing incremental recording...");
    std::uint64_t unconfirmed;
    std::size_t blocks;
    {
        std::lock_guard lock(mutex_);
        unconfirmed = held_start_ + held_count_ - confirmed_end_;
        blocks = held_.size();
    }
    if (unconfirmed > 0 || encoder_) {
        if (unconfirmed > 0) LOG_INFO("Saving final checkpoint with remaining {} chunks", blocks);
        // A live encoder has already been given the held samples and only needs to finish; without
        // one, the held audio first goes to a new encoder.
        if (!encoder_ || encoder_->has_exited()) {
            // One more encoder right now, whatever the back-off says: this is the last chance.
            retry_at_ = {};
            poll_encoder();
            // poll_encoder drops a dead encoder and by that sets a new back-off, so the time is
            // cleared again. ensure_encoder then gives either an error or an encoder, and encoder_
            // is not null below.
            retry_at_ = {};
            if (auto ready = ensure_encoder(); !ready)
                return with_failure_kind(std::move(ready).take_error());
            if (auto fed = feed_held(); !fed) return with_failure_kind(std::move(fed).take_error());
        }
        auto finished = encoder_->finish(options_.finish_timeout);
        encoder_.reset();
        if (!finished) return std::move(finished).take_error();
    }
    // Read only after the encoder has finished, since its last checkpoint may still raise the
    // count until then.
    if (checkpoint_count() == 0)
        return make_error("No audio checkpoints to merge - recording may have failed");
    auto merged = merge();
    if (!merged) return merged;
    reached(options_.file_step, file_step::kStopMerged);
    LOG_INFO("✅ Finalized recording: {}", merged->string());
    return merged;
}

void IncrementalAudioSaver::remove_checkpoints() {
    LOG_INFO("Cleaning up {} checkpoint files", checkpoint_count());
    remove_checkpoints_folder(checkpoints_dir_, options_.file_step, file_step::kStopCleanup);
}

void remove_checkpoints_folder(const fs::path& checkpoints, const FileStepHook& hook, std::string_view step) {
    std::error_code ec;
    bool first = true;
    // The hook is told once, after the first entry, so an empty folder reports no step. A failed
    // removal goes to entry_ec, not ec, so the loop carries on with the next entry.
    for (fs::directory_iterator it(checkpoints, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        fs::remove_all(it->path(), entry_ec);
        if (entry_ec) LOG_WARN("Failed to remove {}: {}", it->path().string(), entry_ec.message());
        if (std::exchange(first, false)) reached(hook, step);
    }
    fs::remove_all(checkpoints, ec);
    if (ec) LOG_WARN("Failed to clean up checkpoints directory: {}", ec.message());
}

Result<fs::path> IncrementalAudioSaver::merge() {
    const std::uint32_t count = checkpoint_count();
    const fs::path target = meeting_folder_ / "audio.mp4";
    LOG_INFO("Merging {} checkpoints into final audio file...", count);
    std::vector<fs::path> files;
    for (std::uint32_t number = 0; number < count; ++number) {
        const fs::path checkpoint = checkpoints_dir_ / checkpoint_file_name(number);
        std::error_code ec;
        // A gap stops the merge, since joining the rest would silently shorten the recording.
        if (!fs::exists(checkpoint, ec))
            return make_error(fmt::format("Checkpoint file missing: {}", checkpoint.string()));
        files.push_back(checkpoint);
    }
    auto ffmpeg = options_.locate_ffmpeg();
    if (!ffmpeg) return make_error("FFmpeg not found. Please install FFmpeg to finalize recordings.");
    LOG_INFO("Using FFmpeg at: {:?}", ffmpeg->string());
    if (auto joined = join_checkpoints(*ffmpeg, files, checkpoints_dir_ / "concat_list.txt", target,
                                       sample_rate_, options_.merge_timeout);
        !joined)
        return std::move(joined).take_error();
    LOG_INFO("✅ Successfully merged {} checkpoints → {}", count, target.string());
    return target;
}

Result<void> join_checkpoints(const fs::path& ffmpeg, const std::vector<fs::path>& files,
                              const fs::path& list_path, const fs::path& target, std::uint32_t sample_rate,
                              std::chrono::milliseconds timeout) {
    std::string list;
    for (const auto& file : files) {
        std::error_code ec;
        // ffmpeg takes relative names in a concat list as relative to the list file, so absolute
        // paths are written; canonical also fails when a file is missing.
        auto canonical = fs::canonical(file, ec);
        if (ec) return make_error(ec.message());
        list += concat_list_line(canonical);
    }
    {
        std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
        out << list;
        out.flush();
        if (!out)
            return make_error(write_failure_kind(list_path.parent_path()),
                              fmt::format("cannot write {}", list_path.string()));
    }
    // The encoder's priming samples sit before the first checkpoint's audio; starting the joined track
    // that much earlier lets the MP4 edit list hide them, so the file is as long as the audio captured.
    // Without -xerror ffmpeg ends with success when its output cannot be written (a full disk), leaving a cut
    // file that would become audio.mp4.
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
    // The audio is copied without re-encoding. "-safe 0" is needed because the list holds absolute
    // paths, "-f mp4" because the .tmp name does not tell the format, and "-y" so that a leftover
    // temporary file is replaced. That file sits beside the target, which keeps the rename on one
    // filesystem.
    const std::vector<std::string> args = {"-hide_banner",
                                           "-nostats",
                                           "-loglevel",
                                           "error",
                                           "-xerror",
                                           "-itsoffset",
                                           fmt::format("-{:.6f}", double(kAacPrimingSamples) / sample_rate),
                                           "-f",
                                           "concat",
                                           "-safe",
                                           "0",
                                           "-i",
                                           list_path.string(),
                                           "-c",
                                           "copy",
                                           "-movflags",
                                           "+faststart",
                                           "-f",
                                           "mp4",
                                           "-y",
                                           temp.string()};
    auto run = ffmpeg::run_process(ffmpeg, args, {}, ffmpeg::StdinMode::Closed, timeout);
    if (!run) return std::move(run).take_error();
    if (!run->status.success()) {
        LOG_ERROR("FFmpeg merge failed: {}", run->err);
        // Asked before the temporary file goes, because the kind is judged from the folder, and
        // removing the file may free the space whose lack caused the failure.
        const ErrorKind kind = write_failure_kind(target.parent_path());
        std::error_code ec;
        fs::remove(temp, ec);
        return make_error(kind, fmt::format("FFmpeg concat failed: {}", run->err));
    }
    std::error_code ec;
    if (!fs::exists(temp, ec))
        return make_error(fmt::format("Merged audio file was not created: {}", target.string()));
    // The checkpoints are removed later: audio.mp4 must be on the disk first.
    if (auto renamed = platform::rename_durably(temp, target); !renamed) {
        const ErrorKind kind = write_failure_kind(target.parent_path());
        fs::remove(temp, ec);
        return make_error(kind, renamed.error());
    }
    return {};
}

}  // namespace tavelo::meeting_files
