#include "meeting_files/checkpoint_salvage.h"

#include "core/logging/log.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "meeting_files/meeting_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";
namespace fs = std::filesystem;

constexpr std::uint64_t kFrame = 1024;  // samples in one AAC packet
// A 30 s checkpoint is about 0.7 MB; anything far larger is not one and is not read.
constexpr std::uintmax_t kMaxCheckpointBytes = 64ull << 20;

struct Entry {
    fs::path path;
    fs::file_type type = fs::file_type::none;
    std::uintmax_t bytes = 0;
};

// What the checkpoint folder holds under one number.
struct Slot {
    std::optional<Entry> finished;    // audio_chunk_N.mp4
    std::optional<Entry> unfinished;  // .audio_chunk_N.mp4.tmp, closed by ffmpeg after the program died
};

std::optional<std::uint32_t> number_between(const std::string& name, std::string_view prefix,
                                            std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

// Entries are looked at, never followed: a link or a folder under a checkpoint's name is not read.
std::map<std::uint32_t, Slot> scan(const fs::path& checkpoints, std::uint32_t max_number) {
    std::map<std::uint32_t, Slot> slots;
    std::error_code ec;
    for (fs::directory_iterator it(checkpoints, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto finished = number_between(name, "audio_chunk_", ".mp4");
        auto unfinished = finished ? std::nullopt : number_between(name, ".audio_chunk_", ".mp4.tmp");
        const auto number = finished ? finished : unfinished;
        if (!number) continue;
        if (*number > max_number) {
            LOG_WARN("Checkpoint {} left out: the recording cannot have reached it", name);
            continue;
        }
        std::error_code status_ec;
        Entry entry{it->path(), it->symlink_status(status_ec).type(), 0};
        if (entry.type == fs::file_type::regular) entry.bytes = it->file_size(status_ec);
        (finished ? slots[*number].finished : slots[*number].unfinished) = std::move(entry);
    }
    return slots;
}

bool usable(const std::optional<Entry>& entry) {
    return entry && entry->type == fs::file_type::regular && entry->bytes <= kMaxCheckpointBytes;
}

std::string why_unusable(const std::optional<Entry>& entry) {
    if (!entry) return "missing";
    if (entry->type != fs::file_type::regular) return "not a file";
    if (entry->bytes > kMaxCheckpointBytes) return "too large";
    return "damaged";
}

// First packet of checkpoint `number` on the encoder's output clock (priming included): the segment muxer
// cuts at the first packet at or past each 30 s mark.
std::uint64_t first_frame(std::uint64_t number, std::uint32_t rate) {
    return (number * kCheckpointSeconds * rate + kFrame - 1) / kFrame;
}

// Mono samples of `file` as ffmpeg decodes them, at most `limit`. With `aligned`, packets that fail to
// decode become silence at their place, so every sample after them stays at its time. A file ffmpeg cannot
// read at all gives nothing.
std::vector<float> decode(const fs::path& ffmpeg, const fs::path& file, std::uint32_t rate,
                          std::uint64_t limit, bool aligned, std::chrono::milliseconds timeout) {
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-v", "error", "-i", file.string()};
    if (aligned) args.insert(args.end(), {"-af", "aresample=min_hard_comp=0.001:first_pts=0"});
    args.insert(args.end(), {"-ac", "1", "-ar", std::to_string(rate), "-t",
                             fmt::format("{:.6f}", double(limit + kFrame) / rate), "-f", "f32le", "pipe:1"});
    auto run = ffmpeg::run_process(ffmpeg, args, {}, ffmpeg::StdinMode::Closed, timeout);
    if (!run) {
        LOG_WARN("Could not decode {}: {}", file.string(), run.error());
        return {};
    }
    std::vector<float> samples(std::min<std::uint64_t>(run->out.size() / sizeof(float), limit));
    // An empty vector has no storage to copy into.
    if (!samples.empty()) std::memcpy(samples.data(), run->out.data(), samples.size() * sizeof(float));
    return samples;
}

// A piece of `frames` packets starting on a packet boundary: the encoder's own priming packet comes first,
// so `audio` from its second packet on lands where it was, and the MP4 has no edit list, so the join takes
// every packet as it is and the pieces after it keep their places.
Result<void> encode_piece(const fs::path& ffmpeg, std::vector<float> audio, std::uint64_t frames,
                          std::uint32_t rate, const fs::path& target, std::chrono::milliseconds timeout) {
    const std::uint64_t samples = (frames - 1) * kFrame;
    std::vector<float> input(samples, 0.0f);
    if (audio.size() > kFrame)
        std::copy_n(audio.begin() + kFrame, std::min<std::uint64_t>(audio.size() - kFrame, samples),
                    input.begin());
    // Without -xerror ffmpeg ends with success when the disk fills as it writes the trailer, leaving a
    // cut piece.
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error", "-xerror"};
    const auto encoding = checkpoint_encoding_args(rate);
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(),
                {"-use_editlist", "0", "-movflags", "+faststart", "-f", "mp4", "-y", target.string()});
    auto run = ffmpeg::run_process(ffmpeg, args, std::as_bytes(std::span<const float>(input)),
                                   ffmpeg::StdinMode::Pipe, timeout);
    // ffmpeg that stops at a full disk before it has read its input leaves the pipe broken.
    if (!run || !run->status.success())
        return make_error(write_failure_kind(target.parent_path()),
                          fmt::format("FFmpeg could not write {}: {}", target.filename().string(),
                                      run ? run->err : run.error()));
    return {};
}

std::uint64_t seconds_to_samples(double seconds, std::uint32_t rate) {
    return seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * rate)) : 0;
}

}  // namespace

Result<SalvagedCheckpoints> salvage_checkpoints(const fs::path& ffmpeg, const fs::path& checkpoints,
                                                const SalvageOptions& options) {
    const std::uint32_t rate = options.sample_rate;
    const auto slots = scan(checkpoints, options.max_number);
    SalvagedCheckpoints out;
    bool any_audio = false;
    // Where the pieces so far end, in samples of the encoder's output clock (its priming included).
    std::uint64_t audio_end = 0;
    // Samples read back from checkpoints the encoder never finished: a failed stop counted them unsaved.
    std::uint64_t unfinished_kept = 0;
    const std::uint32_t highest = slots.empty() ? 0 : slots.rbegin()->first;

    for (std::uint32_t number = 0; !slots.empty() && number <= highest; ++number) {
        const auto found = slots.find(number);
        const Slot slot = found != slots.end() ? found->second : Slot{};
        const std::uint64_t start = first_frame(number, rate) * kFrame;
        const std::uint64_t full = first_frame(number + 1, rate) * kFrame - start;
        const bool last = number == highest;
        // A checkpoint that a later one follows must read whole: one cut on a packet boundary reads without
        // an error, only shorter. An encoder started again mid-recording cuts its checkpoints from its own
        // start, up to a packet off the rule.
        std::optional<fs::path> intact;
        std::uint64_t intact_samples = 0;
        bool cut_short = false;
        for (const auto* entry : {&slot.finished, &slot.unfinished}) {
            if (intact || !usable(*entry)) continue;
            const auto reading = read_checkpoint(ffmpeg, (*entry)->path, 2 * full, options.ffmpeg_timeout);
            if (!reading.clean) continue;
            if (!last && reading.samples + kFrame < full) {
                cut_short = true;
                continue;
            }
            intact = (*entry)->path;
            intact_samples = reading.samples;
        }
        if (intact) {
            out.pieces.push_back(*intact);
            any_audio = true;
            // Only the last one's length is not fixed by the cutting rule.
            audio_end = start + (last ? intact_samples : full);
            if (!slot.finished || slot.finished->path != *intact)
                unfinished_kept += last ? intact_samples : full;
            continue;
        }

        const auto& source = usable(slot.finished) ? slot.finished : slot.unfinished;
        std::vector<float> aligned;
        std::uint64_t decoded = 0;
        if (usable(source)) {
            aligned = decode(ffmpeg, source->path, rate, full, true, options.ffmpeg_timeout);
            decoded = decode(ffmpeg, source->path, rate, full, false, options.ffmpeg_timeout).size();
        }
        // A checkpoint that a later one follows was cut whole; the last one is as long as what of it reads.
        const std::uint64_t length = last ? (aligned.size() + kFrame - 1) / kFrame * kFrame : full;
        // The first checkpoint's priming packet is hidden by the join: neither audio nor a loss.
        const std::uint64_t hidden = number == 0 ? kAacPrimingSamples : 0;
        const std::uint64_t audio = length > hidden ? length - hidden : 0;
        const std::uint64_t kept = std::min(audio, decoded > hidden ? decoded - hidden : 0);
        if (length / kFrame >= 2) {
            const fs::path piece = checkpoints / fmt::format(".salvaged_{}", checkpoint_file_name(number));
            if (auto written = encode_piece(ffmpeg, std::move(aligned), length / kFrame, rate, piece,
                                            options.ffmpeg_timeout);
                !written)
                return std::move(written).take_error();
            out.pieces.push_back(piece);
            audio_end = start + length;
            any_audio = any_audio || kept > 0;
            if (!usable(slot.finished)) unfinished_kept += kept;
        }
        if (audio > kept) {
            const auto& named = slot.finished ? slot.finished : slot.unfinished;
            const double seconds = double(audio - kept) / rate;
            out.lost_seconds += seconds;
            const std::string why = !usable(named) ? why_unusable(named)
                                    : cut_short    ? "cut short"
                                                   : "damaged";
            out.losses.push_back(
                fmt::format("{} ({}): {:.1f} s", checkpoint_file_name(number), why, seconds));
        }
    }

    // Past the last piece: the stop that failed counted what it could not keep (the gaps above are part of
    // it); after a kill, the transcript proves how much more there was.
    double tail_lost = 0;
    if (options.unsaved_seconds) {
        tail_lost =
            std::max(0.0, *options.unsaved_seconds - out.lost_seconds - double(unfinished_kept) / rate);
    } else {
        const std::uint64_t joined_end = audio_end > kAacPrimingSamples ? audio_end - kAacPrimingSamples : 0;
        const std::uint64_t transcript_end = seconds_to_samples(options.transcript_end_seconds, rate);
        if (transcript_end > joined_end + kFrame)
            tail_lost = double(std::min<std::uint64_t>(transcript_end - joined_end,
                                                       std::uint64_t(kCheckpointSeconds) * rate)) /
                        rate;
    }
    if (tail_lost >= 0.05) {
        out.lost_seconds += tail_lost;
        out.losses.push_back(fmt::format("after the last checkpoint: {:.1f} s", tail_lost));
    }
    // Silence alone is no recording: without a sample that read there is no audio to give.
    if (!any_audio) {
        std::error_code ec;
        for (const auto& piece : out.pieces) fs::remove(piece, ec);
        out.pieces.clear();
    }
    return out;
}

}  // namespace tavelo::meeting_files
