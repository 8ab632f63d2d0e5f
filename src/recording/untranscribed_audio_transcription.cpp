#include "recording/untranscribed_audio_transcription.h"

#include "core/logging/log.h"
#include "meeting_files/untranscribed_audio.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "speech_pipeline/audio_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

// Read in pieces, so a long stretch never sits in memory whole.
constexpr std::chrono::seconds kReadPiece{300};
constexpr std::chrono::milliseconds kReadTimeout{120'000};

double transcript_end(const std::vector<SavedTranscriptSegment>& segments) {
    double end = 0;
    for (const auto& segment : segments) end = std::max(end, segment.audio_end_time);
    return end;
}

// The speech after `from_seconds`, as the recording's pipeline cuts it, placed on the recording's clock.
Result<std::vector<audio::AudioChunk>> speech_after(const RecordingHooks& hooks, const fs::path& ffmpeg,
                                                    const fs::path& audio_file, double from_seconds) {
    auto segmenter = hooks.segmenter_factory(kSpeechSegmentRate, speech_pipeline::kPipelineRedemptionMs);
    if (!segmenter) return make_error(fmt::format("the voice detector cannot run: {}", segmenter.error()));
    std::vector<audio::AudioChunk> speech;
    auto keep = [&](std::vector<speech_pipeline::vad::SpeechSegment> found) {
        for (auto& segment : found) {
            if (segment.samples.size() < speech_pipeline::kMinSpeechSegmentSamples) continue;
            speech.push_back(audio::AudioChunk{std::move(segment.samples),
                                               from_seconds + segment.start_ms / 1000.0, speech.size(),
                                               kSpeechSegmentRate, recording_state::DeviceType::Microphone});
        }
    };
    for (double at = from_seconds;; at += double(kReadPiece.count())) {
        auto samples = meeting_files::read_audio_samples(ffmpeg, audio_file, at, kReadPiece,
                                                         kSpeechSegmentRate, kReadTimeout);
        if (!samples) return std::move(samples).take_error();
        auto found = (*segmenter)->process_audio(*samples);
        if (!found) return std::move(found).take_error();
        keep(std::move(*found));
        if (samples->size() < std::size_t(kReadPiece.count()) * kSpeechSegmentRate) break;
    }
    auto rest = (*segmenter)->flush();
    if (!rest) return std::move(rest).take_error();
    keep(std::move(*rest));
    return speech;
}

Result<void> transcribe_one(AppHandle& app, const RecordingHooks& hooks, const fs::path& ffmpeg,
                            const UntranscribedAudio& audio) {
    // A run cut short after it wrote `transcripts.json` goes on from what that holds.
    const double from = std::max(audio.from_seconds, transcript_end(audio.segments));
    auto speech = speech_after(hooks, ffmpeg, audio.folder / "audio.mp4", from);
    if (!speech) return std::move(speech).take_error();
    const auto found = speech->size();
    std::vector<SavedTranscriptSegment> added;
    if (!speech->empty()) {
        auto transcribed = hooks.transcribe_speech(app, std::move(*speech));
        if (!transcribed) return std::move(transcribed).take_error();
        added = std::move(*transcribed);
    }
    std::uint64_t next = 0;
    for (const auto& segment : audio.segments) next = std::max(next, segment.sequence_id + 1);
    for (auto& segment : added) {
        segment.sequence_id = next++;
        segment.id = fmt::format("seg_{}", segment.sequence_id);
    }
    LOG_INFO("{} s of kept audio after the last transcript segment of {}: {} speech segments, {} with text",
             fmt::format("{:.2f}", from), audio.folder.string(), found, added.size());
    // The file first, its mark still on; then the meeting (the duplicate rule keeps a repeat out); the mark
    // goes last, so a kill anywhere in between is finished by the next launch. The pages hear of it then.
    if (!added.empty()) {
        if (auto stored = meeting_files::append_transcript_segments(audio.folder, added); !stored)
            return stored;
    }
    std::optional<std::string> meeting_id;
    if (audio.meeting_id && (!added.empty() || from > audio.from_seconds)) {
        auto all = audio.segments;
        all.insert(all.end(), added.begin(), added.end());
        meeting_id = import_recovered_segments(app, audio, all);
        if (!meeting_id) return make_error("the segments could not be stored in the meeting");
    }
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
