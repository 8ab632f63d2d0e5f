// Transcription on the loaded model: each call on its own whisper.cpp state over the shared context.
#include "core/logging/log.h"
#include "whisper_engine/hardware_profile_slot.h"
#include "whisper_engine/segment_text.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/whisper_handles.h"
#include "whisper_engine/whisper_params.h"
#include "whisper_engine/whisper_run.h"

#include <whisper.h>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine";
constexpr double kSampleRateHz = 16000.0;
constexpr double kShortAudioSeconds = 1.0;
constexpr double kLongAudioSeconds = 10.0;
constexpr double kPartialBelowSeconds = 15.0;
constexpr std::size_t kLongResultBytes = 50;

constexpr const char* kNoModel = "No model loaded. Please load a model first.";

// Raw segment texts (valid UTF-8, untrimmed) of one run; segments without text are left out.
Result<std::vector<std::string>> run_whisper(WhisperContext& context, const whisper_full_params& params,
                                             std::span<const float> audio) {
    std::vector<std::string> segments;
    auto ran = run_on_pooled_state(context, params, audio, [&segments](whisper_state* state) {
        const int count = whisper_full_n_segments_from_state(state);
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state, i);
            if (!text) continue;
            // The pointer belongs to the whisper state, so the text is copied before the state is
            // let go. A segment can end inside a multi-byte character, hence the conversion.
            segments.push_back(to_valid_utf8(text));
        }
    });
    if (!ran) return std::move(ran).take_error();
    return segments;
}

// Assumes one channel at 16 kHz: 160000 samples are 10 seconds.
double duration_of(std::span<const float> audio) { return static_cast<double>(audio.size()) / kSampleRateHz; }
}  // namespace

// Returns whether the caller may log its start line, and warns once per series of short inputs.
// The first short input warns and returns true; the next ones stay silent and return false. An
// input of 1.0 s or more resets both flags and returns true, so the next short one warns again. No
// two of the locks are held together, so their order cannot cause a deadlock.
bool WhisperEngine::update_short_audio_latch(double duration_s) {
    bool start_line_allowed = true;
    bool warning_due = false;
    if (duration_s < kShortAudioSeconds) {
        bool was_short = false;
        {
            std::shared_lock lock(last_audio_was_short_->mutex);
            was_short = last_audio_was_short_->value;
        }
        {
            std::unique_lock lock(short_audio_warning_shown_->mutex);
            if (!short_audio_warning_shown_->value) {
                short_audio_warning_shown_->value = true;
                warning_due = true;
            }
        }
        // Uses the value from before this call, so the first short input of a series can still log
        // its start line.
        start_line_allowed = !was_short;
        std::unique_lock lock(last_audio_was_short_->mutex);
        last_audio_was_short_->value = true;
    } else {
        bool was_short = false;
        {
            std::unique_lock lock(last_audio_was_short_->mutex);
            was_short = last_audio_was_short_->value;
            last_audio_was_short_->value = false;
        }
        if (was_short) {
            LOG_INFO("Audio duration normalized, resuming transcription");
            std::unique_lock lock(short_audio_warning_shown_->mutex);
            short_audio_warning_shown_->value = false;
        }
    }
    if (warning_due) {
        LOG_WARN(
            "Audio duration is short ({:.1f}s < 1.0s). Consider padding the input audio with silence. "
            "Further "
            "short audio warnings will be suppressed.",
            duration_s);
    }
    return start_line_allowed;
}

Result<std::string> WhisperEngine::transcribe_audio(std::span<const float> audio,
                                                    const std::optional<std::string>& language) {
    // Held until return: transcriptions can overlap, while anyone replacing the model under the
    // exclusive lock waits for them to end.
    std::shared_lock context_lock(context_->mutex);
    if (!context_->value) return make_error(kNoModel);

    auto choice = map_language(language);
    // Leaves before the latch and the counter are touched, so a refused language does not change
    // the logging of later calls.
    if (!choice) return std::move(choice).take_error();
    whisper_full_params params =
        build_full_params(whisper_engine::HARDWARE_PROFILE().performance_tier, kPlainTemperature, *choice);
    // A set thread count overrides the one chosen by build_full_params; 0 keeps that choice.
    if (const int threads = thread_count_.load(); threads > 0) params.n_threads = threads;

    const double duration = duration_of(audio);
    const bool start_line_allowed = update_short_audio_latch(duration);

    std::uint64_t n = 0;
    {
        std::unique_lock lock(transcription_counter_->mutex);
        // Copied under the lock, so both log lines of this call carry the same number even when
        // calls overlap. A run that fails later has still used up its number.
        n = ++transcription_counter_->value;  // unsigned: wraps
    }
    // Thins out the log: call 7 with 5 seconds of audio logs nothing, while call 10, or call 7
    // with 12 seconds, does.
    if (start_line_allowed && (n % 10 == 0 || duration > kLongAudioSeconds)) {
        LOG_INFO("Starting transcription #{} of {} samples ({:.1f}s duration)", n, audio.size(), duration);
    }

    auto segments = inference_.run([&] { return run_whisper(*context_->value, params, audio); });
    if (!segments) return std::move(segments).take_error();
    const std::string collected = join_segments(*segments);
    // The joined text is kept beside the cleaned one, because comparing the two is how the log
    // below knows that repetition was removed. A run that leaves no text is a success with an
    // empty string and logs no result.
    std::string cleaned = clean_repetitive_text(collected);

    // Transcript text never goes to the log; its length does.
    if (!cleaned.empty()) {
        if (cleaned != collected) {
            LOG_INFO("Cleaned repetitive transcription #{}: {} bytes -> {} bytes", n, collected.size(),
                     cleaned.size());
        }
        // Call 7 with 3 seconds of audio and 40 bytes of text stays silent; 51 bytes would be
        // logged.
        if (n % 5 == 0 || cleaned.size() > kLongResultBytes || duration > kLongAudioSeconds) {
            LOG_INFO("Transcription #{} result: {} bytes", n, cleaned.size());
        }
    }
    return cleaned;
}

// Follows the same path as transcribe_audio, but takes its temperature from the hardware tier and
// leaves the counter and the short-audio latch alone, so these calls do not shift the other
// method's log rhythm.
Result<ConfidentTranscript> WhisperEngine::transcribe_audio_with_confidence(
    std::span<const float> audio, const std::optional<std::string>& language) {
    std::shared_lock context_lock(context_->mutex);
    if (!context_->value) return make_error(kNoModel);

    auto choice = map_language(language);
    if (!choice) return std::move(choice).take_error();
    const auto tier = whisper_engine::HARDWARE_PROFILE().performance_tier;
    whisper_full_params params = build_full_params(tier, confidence_temperature_for(tier), *choice);
    if (const int threads = thread_count_.load(); threads > 0) params.n_threads = threads;

    auto segments = inference_.run([&] { return run_whisper(*context_->value, params, audio); });
    if (!segments) return std::move(segments).take_error();

    ConfidentTranscript result;
    // Scored on the raw segments, before joining and cleaning: repeated text that is removed from
    // the transcript still counts here.
    result.confidence = mean_segment_confidence(*segments);
    result.text = clean_repetitive_text(join_segments(*segments));
    // Depends on the input length alone, not on the text: 239999 samples are partial, 240000
    // (exactly 15 seconds) are not.
    result.is_partial = duration_of(audio) < kPartialBelowSeconds;
    return result;
}

}  // namespace tavelo::whisper_engine
