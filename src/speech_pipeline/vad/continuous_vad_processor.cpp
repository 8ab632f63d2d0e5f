/*
 * Turns a recording's audio into timed 16 kHz speech segments. Input is converted, gathered in
 * pending_samples_ and cut into chunks; each chunk runs through the session, whose transitions
 * become segments in completed_segments_. What does not fill a chunk waits for the next call, and
 * finished segments survive a failed call in the queue. A final flush is needed to run the padded
 * remainder and to close an utterance that is still open.
 */
#include "speech_pipeline/vad/continuous_vad_processor.h"

#include <chrono>
#include <variant>

#include "core/logging/log.h"
#include "speech_pipeline/vad/resample_to_16k.h"

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::speech_pipeline::vad {
namespace {

constexpr std::string_view kLogTarget = "app_lib::audio::vad";
constexpr uint32_t kVadRateHz = 16000;
// 480 samples are 30 ms at 16 kHz, the session's own window, so a chunk normally causes exactly
// one inference.
constexpr std::size_t kChunkSamples = 480;
constexpr uint32_t kMinSpeechMs = 250;
// Speech engines are made for segments of up to 30 s, and a segment reaches the transcript only when it
// closes: speech without a pause (a monologue, a video played into the call) is cut at this length.
constexpr uint32_t kMaxSegmentMs = 30000;
// These are fixed marks, not values computed from the model's output.
constexpr float kSessionEndedConfidence = 0.9f;
constexpr float kFlushClosedConfidence = 0.8f;

// The session rejects a pre-roll or post-roll longer than the redemption, so redemption_ms must be
// at least 400: with 350, creation fails on the post-roll.
VadSettings segmenter_settings(uint32_t redemption_ms) {
    using std::chrono::milliseconds;
    VadSettings settings;
    settings.pre_roll = milliseconds(300);
    settings.post_roll = milliseconds(400);
    settings.redemption = milliseconds(redemption_ms);
    settings.min_speech = milliseconds(kMinSpeechMs);
    settings.max_segment = milliseconds(kMaxSegmentMs);
    settings.sample_rate = kVadRateHz;
    // The gap between the thresholds gives hysteresis: a probability of 0.4 opens no utterance,
    // yet it also breaks a run of silence.
    settings.speech_threshold = 0.5f;
    settings.silence_threshold = 0.35f;
    return settings;
}

}  // namespace

ContinuousVadProcessor::ContinuousVadProcessor(VadSession session, uint32_t input_sample_rate)
    : vad_session_(std::move(session)), input_sample_rate_(input_sample_rate) {
    pending_samples_.reserve(2 * kChunkSamples);
}

Result<ContinuousVadProcessor> ContinuousVadProcessor::create(uint32_t input_sample_rate,
                                                              uint32_t redemption_ms) {
    return create_with_model(builtin_silero_model(), input_sample_rate, redemption_ms);
}

Result<ContinuousVadProcessor> ContinuousVadProcessor::create_with_model(std::span<const unsigned char> model,
                                                                         uint32_t input_sample_rate,
                                                                         uint32_t redemption_ms) {
    // A rate of 0 would make the conversion step infinite.
    if (input_sample_rate == 0) return make_error("Invalid input sample rate: 0Hz");
    LOG_DEBUG(
        "Creating VAD session with: sample_rate={}Hz, redemption={}ms, min_speech=250ms, input_rate={}Hz",
        kVadRateHz, redemption_ms, input_sample_rate);
    auto session = VadSession::new_from_bytes(model, segmenter_settings(redemption_ms));
    if (!session) return make_error("Failed to create VAD session: " + session.error());
    LOG_INFO("VAD processor created: input={}Hz, vad={}Hz, chunk_size={} samples", input_sample_rate,
             kVadRateHz, kChunkSamples);
    return ContinuousVadProcessor(std::move(*session), input_sample_rate);
}

Result<std::vector<SpeechSegment>> ContinuousVadProcessor::process_audio(std::span<const float> samples) {
    // Each call is converted by itself: 480 samples at 48 kHz become 160, so three such calls fill
    // one chunk.
    auto converted = resample_to_16k(samples, input_sample_rate_);
    pending_samples_.insert(pending_samples_.end(), converted.begin(), converted.end());

    std::vector<SpeechSegment> result;
    std::size_t taken = 0;
    while (pending_samples_.size() - taken >= kChunkSamples) {
        // The chunk is a view into pending_samples_, so nothing is erased until the loop ends or
        // fails; the remainder is then moved once.
        auto chunk = std::span<const float>(pending_samples_).subspan(taken, kChunkSamples);
        taken += kChunkSamples;
        if (auto r = process_chunk(chunk); !r) {
            // The failed chunk is dropped here too, because the session stored its samples before
            // the inference and will run them with the next chunk; feeding it again would double
            // the audio.
            pending_samples_.erase(pending_samples_.begin(),
                                   pending_samples_.begin() + static_cast<std::ptrdiff_t>(taken));
            // Segments finished earlier in this call stay queued for the next call or the
            // flush instead of being lost with the error.
            completed_segments_.insert(completed_segments_.begin(), std::make_move_iterator(result.begin()),
                                       std::make_move_iterator(result.end()));
            return std::move(r).take_error();
        }
        for (auto& segment : take_completed()) result.push_back(std::move(segment));
    }
    pending_samples_.erase(pending_samples_.begin(),
                           pending_samples_.begin() + static_cast<std::ptrdiff_t>(taken));
    return result;
}

Result<void> ContinuousVadProcessor::process_chunk(std::span<const float> chunk) {
    auto transitions = vad_session_.process(chunk);
    if (!transitions) return make_error("VAD processing failed: " + transitions.error());

    // A cut of long speech yields an end and then a start at the same millisecond, so taking them
    // in order leaves in_speech_ true with the new start.
    for (auto& transition : *transitions) {
        if (auto* started = std::get_if<SpeechStarted>(&transition)) {
            if (!start_logged_) {
                LOG_INFO("VAD: Speech started at {}ms", started->start_ms);
                start_logged_ = true;
            }
            in_speech_ = true;
            segment_start_ms_ = started->start_ms;
        } else {
            auto& ended = std::get<SpeechEnded>(transition);
            const uint64_t duration_ms = ended.end_ms - ended.start_ms;
            if (start_logged_) {
                LOG_INFO("VAD: Speech ended at {}ms (duration: {}ms)", ended.end_ms, duration_ms);
                start_logged_ = false;
            }
            in_speech_ = false;
            if (ended.samples.empty()) continue;
            LOG_INFO("VAD: Completed speech segment: {}ms duration, {} samples", duration_ms,
                     ended.samples.size());
            completed_segments_.push_back(
                SpeechSegment{std::move(ended.samples), static_cast<double>(ended.start_ms),
                              static_cast<double>(ended.end_ms), kSessionEndedConfidence});
        }
    }
    // Counts only chunks that ran; flush derives the end time from it.
    samples_processed_ += chunk.size();
    return ok_result();
}

Result<std::vector<SpeechSegment>> ContinuousVadProcessor::flush() {
    if (!pending_samples_.empty()) {
        std::vector<float> last = std::move(pending_samples_);
        pending_samples_.clear();
        // Fewer than 480 samples wait after a successful process_audio call, so this pads: 100
        // samples get 380 zeros. The padding counts towards the end time below.
        last.resize(kChunkSamples, 0.0f);
        // An error returns before the queue is emptied, so the finished segments are still there
        // for another flush.
        if (auto r = process_chunk(last); !r) return std::move(r).take_error();
    }
    // in_speech_ is set by a confirmed start, so a candidate too short to be confirmed yields no
    // segment.
    if (in_speech_) {
        // The session still holds the utterance from its padded start, so the
        // segment carries its first words, not only what followed confirmation.
        auto audio = vad_session_.get_speech(segment_start_ms_, std::nullopt);
        if (!audio) return make_error("VAD processing failed: " + audio.error());
        // For example, 48000 samples processed give an end of 3000 ms; no post-roll is added.
        const double end_ms = static_cast<double>(samples_processed_) / kVadRateHz * 1000.0;
        completed_segments_.push_back(SpeechSegment{std::vector<float>(audio->begin(), audio->end()),
                                                    static_cast<double>(segment_start_ms_), end_ms,
                                                    kFlushClosedConfidence});
        in_speech_ = false;
    }
    return take_completed();
}

std::vector<SpeechSegment> ContinuousVadProcessor::take_completed() {
    std::vector<SpeechSegment> out(std::make_move_iterator(completed_segments_.begin()),
                                   std::make_move_iterator(completed_segments_.end()));
    completed_segments_.clear();
    return out;
}

}  // namespace tavelo::speech_pipeline::vad
