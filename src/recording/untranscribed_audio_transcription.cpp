#include "recording/untranscribed_audio_transcription.h"

#include "core/logging/log.h"
#include "meeting_files/untranscribed_audio.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "speech_pipeline/audio_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace fs = std::filesystem;
using meeting_files::UntranscribedAudio;
using meeting_files::recording_saver::SavedTranscriptSegment;
using speech_pipeline::kSpeechSegmentRate;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recovery";

// Read, cut and transcribed in pieces, so a long stretch never sits in memory whole.
constexpr std::chrono::seconds kReadPiece{300};
constexpr std::chrono::milliseconds kReadTimeout{120'000};

double transcript_end(const std::vector<SavedTranscriptSegment>& segments) {
    double end = 0;
    for (const auto& segment : segments) end = std::max(end, segment.audio_end_time);
    return end;
}

// The speech one piece of the audio closed, placed on the recording's clock, and the end of the last of it:
// the audio before that end needs no transcribing again.
struct PieceOfSpeech {
    std::vector<audio::AudioChunk> chunks;
    std::optional<double> done_to_seconds;
};

// Hands the speech after `from_seconds`, as the recording's pipeline cuts it, to `take` piece by piece;
// a segment still open at a piece's end comes with a later piece. Stops at the first failure.
Result<void> for_each_piece_of_speech(const RecordingHooks& hooks, const fs::path& ffmpeg,
                                      const fs::path& audio_file, double from_seconds,
                                      const std::function<Result<void>(PieceOfSpeech)>& take) {
    auto segmenter = hooks.segmenter_factory(kSpeechSegmentRate, speech_pipeline::kPipelineRedemptionMs);
    if (!segmenter) return make_error(fmt::format("the voice detector cannot run: {}", segmenter.error()));
    std::uint64_t next_chunk = 0;
    auto piece_of = [&](std::vector<speech_pipeline::vad::SpeechSegment> found) {
        PieceOfSpeech piece;
        for (auto& segment : found) {
            const double start = from_seconds + segment.start_ms / 1000.0;
            const double end = start + double(segment.samples.size()) / kSpeechSegmentRate;
            piece.done_to_seconds = std::max(piece.done_to_seconds.value_or(end), end);
            if (segment.samples.size() < speech_pipeline::kMinSpeechSegmentSamples) continue;
            piece.chunks.push_back(audio::AudioChunk{std::move(segment.samples), start, next_chunk++,
                                                     kSpeechSegmentRate,
                                                     recording_state::DeviceType::Microphone});
        }
        return piece;
    };
    for (double at = from_seconds;; at += double(kReadPiece.count())) {
        auto samples = meeting_files::read_audio_samples(ffmpeg, audio_file, at, kReadPiece,
                                                         kSpeechSegmentRate, kReadTimeout);
        if (!samples) return std::move(samples).take_error();
        const bool last = samples->size() < std::size_t(kReadPiece.count()) * kSpeechSegmentRate;
        auto found = (*segmenter)->process_audio(*samples);
        if (!found) return std::move(found).take_error();
        samples->clear();
        samples->shrink_to_fit();
        if (auto taken = take(piece_of(std::move(*found))); !taken) return taken;
        if (last) break;
    }
    auto rest = (*segmenter)->flush();
    if (!rest) return std::move(rest).take_error();
    return take(piece_of(std::move(*rest)));
}

Result<void> transcribe_one(AppHandle& app, const RecordingHooks& hooks, const fs::path& ffmpeg,
                            const UntranscribedAudio& audio) {
    // A run cut short after it wrote `transcripts.json` goes on from what that holds.
    const double from = std::max(audio.from_seconds, transcript_end(audio.segments));
    std::uint64_t next = 0;
    for (const auto& segment : audio.segments) next = std::max(next, segment.sequence_id + 1);
    std::size_t found = 0;
    std::size_t added = 0;
    // What the file holds goes into the meeting as well (the duplicate rule keeps a repeat out): a run cut
    // short between the two left it in the file alone.
    // Each import takes what no import took yet: the file's segments with the first, then each piece's.
    std::optional<std::string> meeting_id;
    auto unimported = audio.segments;
    auto into_meeting = [&]() -> Result<void> {
        if (!audio.meeting_id) return {};
        meeting_id = import_recovered_segments(app, audio, unimported);
        if (!meeting_id) return make_error("the segments could not be stored in the meeting");
        unimported.clear();
        return {};
    };
    if (from > audio.from_seconds) {
        if (auto imported = into_meeting(); !imported) return imported;
    }
    // Each piece: its segments into the file, then the meeting, then the mark moves past them; a kill
    // anywhere in between is finished by the next launch from what was stored.
    auto take = [&](PieceOfSpeech piece) -> Result<void> {
        found += piece.chunks.size();
        if (!piece.chunks.empty()) {
            auto transcribed = hooks.transcribe_speech(app, std::move(piece.chunks));
            if (!transcribed) return std::move(transcribed).take_error();
            for (auto& segment : *transcribed) {
                segment.sequence_id = next++;
                segment.id = fmt::format("seg_{}", segment.sequence_id);
            }
            if (!transcribed->empty()) {
                if (auto appended = meeting_files::append_transcript_segments(audio.folder, *transcribed);
                    !appended)
                    return appended;
                added += transcribed->size();
                unimported.insert(unimported.end(), transcribed->begin(), transcribed->end());
                if (auto imported = into_meeting(); !imported) return imported;
            }
        }
        if (!piece.done_to_seconds || *piece.done_to_seconds <= from) return {};
        return meeting_files::move_untranscribed_mark(audio.folder, *piece.done_to_seconds);
    };
    if (auto done = for_each_piece_of_speech(hooks, ffmpeg, audio.folder / "audio.mp4", from, take); !done)
        return done;
    LOG_INFO("{} s of kept audio after the last transcript segment of {}: {} speech segments, {} with text",
             fmt::format("{:.2f}", from), audio.folder.string(), found, added);
    // The mark goes last; the pages hear of it then.
    if (auto cleared = meeting_files::clear_untranscribed_mark(audio.folder); !cleared) return cleared;
    if (meeting_id) announce_recording_imported(app, audio.folder, *meeting_id);
    return {};
}

}  // namespace

void transcribe_untranscribed_audio(AppHandle& app, const fs::path& root, const fs::path& ffmpeg) {
    const auto hooks = recording_hooks();
    for (const auto& audio : meeting_files::find_untranscribed_audio(root)) {
        if (auto done = transcribe_one(app, hooks, ffmpeg, audio); !done)
            LOG_WARN("The kept audio of {} is transcribed at a later launch: {}", audio.folder.string(),
                     done.error());
    }
}

}  // namespace tavelo::recording
