/*
 * Turns the blocks of one capture stream into numbered mono chunks with a capture time and hands
 * them to the recording state. A block passes through the capture clock, which places it in time,
 * then through down-mix, rate conversion and, for a microphone, filter and normalizer, and last
 * through the handovers between a stream and the one opened in its place. clock_mutex is held
 * along that path from process_audio_data or end_of_stream, so blocks are conditioned in order.
 * The owner calls end_of_stream when the stream stops, because the clock and the limiter can still
 * hold audio then.
 */
#include "audio/recording/audio_capture.h"

#include "audio/capture/stream_cut.h"
#include "audio/device_detection.h"
#include "audio/recording/capture_clock.h"
#include "audio/recording/high_pass_filter.h"
#include "audio/recording/log_throttle.h"
#include "audio/recording/loudness_normalizer.h"
#include "audio/recording_state.h"
#include "audio/resample.h"
#include "core/logging/log.h"
#include "util/ascii.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

using tavelo::util::ascii_lower;
using tavelo::util::Error;
using tavelo::util::ErrorKind;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::pipeline";
// These three count chunks, not seconds: a line appears when the chunk number is a multiple, so
// chunk 0 is reported as well.
constexpr std::uint64_t kResamplerReportEvery = 100;
constexpr std::uint64_t kNormalizerReportEvery = 200;
constexpr std::uint64_t kSentReportEvery = 100;
constexpr std::chrono::seconds kRepeatedLineInterval{1};

// Appends the block down-mixed to mono, with NaN and infinity replaced by zero; returns how many were.
std::uint64_t append_mono(std::span<const float> samples, std::uint16_t channels, std::vector<float>& out) {
    // Counts single samples, not frames: a stereo frame with two bad samples adds 2.
    std::uint64_t non_finite = 0;
    // Branch-free so the loops vectorise; bad samples are rare.
    auto clean = [&](float x) {
        const bool finite = std::isfinite(x);
        non_finite += finite ? 0 : 1;
        return finite ? x : 0.0f;
    };
    const std::size_t before = out.size();
    // Covers 0 as well as 1, which keeps the divisions by channels below from dividing by zero.
    if (channels < 2) {
        out.resize(before + samples.size());
        float* mono = out.data() + before;
        for (std::size_t i = 0; i < samples.size(); ++i) mono[i] = clean(samples[i]);
        return non_finite;
    }
    // Rounds up so that an incomplete last frame still gets an output sample: 7 stereo samples
    // give 4 groups, of which 3 are whole.
    const std::size_t groups = (samples.size() + channels - 1) / channels;
    const std::size_t whole = samples.size() / channels;
    out.resize(before + groups);
    float* mono = out.data() + before;
    const float count = static_cast<float>(channels);
    if (channels == 2) {
        for (std::size_t g = 0; g < whole; ++g)
            mono[g] = (clean(samples[2 * g]) + clean(samples[2 * g + 1])) / count;
    } else {
        for (std::size_t g = 0; g < whole; ++g) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += clean(samples[g * channels + c]);
            mono[g] = sum / count;
        }
    }
    if (groups > whole) {  // a short last frame is still divided by the full count
        float sum = 0.0f;
        for (std::size_t i = whole * channels; i < samples.size(); ++i) sum += clean(samples[i]);
        mono[whole] = sum / count;
    }
    return non_finite;
}

// Sums in double so that long blocks of small squares keep their precision. An empty span gives 0
// instead of a division by zero. The results go into log lines only.
double rms_of(std::span<const float> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (float x : samples) sum += double(x) * x;
    return std::sqrt(sum / double(samples.size()));
}

}  // namespace

// The state that all copies of one AudioCapture share. clock_mutex is the outer lock; the
// conversion, filter and normalizer mutexes are taken one at a time inside it and released before
// the next. Keep that order, and do not call back into a method that takes a mutex already held,
// as std::mutex is not recursive.
struct AudioCapture::Shared {
    SharedAudioDevice device;
    std::string device_name;
    std::shared_ptr<RecordingState> state;
    recording_state::DeviceType device_type;
    std::uint32_t sample_rate;
    std::uint16_t channels;
    bool needs_resampling;
    std::shared_ptr<StreamCut> cut;
    std::shared_ptr<StreamCut> replaced;  // until the lane is this stream's own; with clock_mutex held
    // Separate from `replaced`, which send_chunk clears before the first chunk reaches deliver.
    std::atomic<bool> takes_over{false};  // opened in another's place, its first chunk not sent yet

    std::mutex conversion_mutex;  // the buffer and the converter, always together
    // Mono samples at the input rate, waiting to fill a converter block. Between calls it holds
    // fewer than kResamplerChunkFrames unless a conversion failed.
    std::vector<float> resample_buffer;
    std::optional<SincResampler> resampler;

    std::mutex filter_mutex;
    std::optional<HighPassFilter> high_pass_filter;
    std::mutex normalizer_mutex;
    // Filled in the constructor or not at all. Left empty for system audio and when creation
    // fails, and then the limiter delay counts as zero.
    std::optional<LoudnessNormalizer> normalizer;

    std::mutex clock_mutex;  // the clock and the converted lane's next instant, always together
    std::optional<CaptureClock> clock;
    // The capture time of the next sample to come out of the conversion, before the limiter's
    // delay is taken off. Empty until the first block arrives.
    std::optional<std::chrono::steady_clock::time_point> next_output;
    std::chrono::steady_clock::time_point created_at = std::chrono::steady_clock::now();
    bool first_block_seen = false;

    // Atomic because next_chunk_id reads it without a lock.
    std::atomic<std::uint64_t> chunk_counter{0};
    LogThrottle not_ready_lines{kRepeatedLineInterval};
    LogThrottle refused_lines{kRepeatedLineInterval};
};

AudioCapture::AudioCapture(SharedAudioDevice device, std::shared_ptr<RecordingState> state,
                           std::uint32_t sample_rate, std::uint16_t channels,
                           recording_state::DeviceType device_type, AudioPlatform* platform,
                           std::shared_ptr<StreamCut> cut, std::shared_ptr<StreamCut> replaced)
    : shared_(std::make_shared<Shared>()) {
    auto& s = *shared_;
    s.cut = std::move(cut);
    s.replaced = std::move(replaced);
    // Must follow the move into s.replaced, as the parameter itself is null by then.
    s.takes_over = s.replaced != nullptr;
    s.device = std::move(device);
    s.device_name = s.device ? s.device->name : std::string();
    s.state = std::move(state);
    s.device_type = device_type;
    s.sample_rate = sample_rate;
    s.channels = channels;
    s.needs_resampling = sample_rate != kPipelineSampleRateHz;
    s.resample_buffer.reserve(1024);
    // The clock works on the raw input, so it gets the device's rate and channel count, not the
    // pipeline's.
    s.clock.emplace(sample_rate, channels);
    const auto type_name = recording_state::device_type_name(device_type);

    // Serves the log lines only; nothing below chooses a path by it.
    const auto kind = detect_input_device_kind(platform, s.device_name, kResamplerChunkFrames, sample_rate);
    if (s.needs_resampling) {
        const double ratio = double(kPipelineSampleRateHz) / double(sample_rate);
        LOG_WARN("⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
        LOG_WARN("🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)", type_name,
                 s.device_name, input_device_kind_name(kind), sample_rate, kPipelineSampleRateHz);
        LOG_WARN("🔄 Automatic resampling will be applied: {} Hz → {} Hz", sample_rate,
                 kPipelineSampleRateHz);
        LOG_INFO("   Resampling strategy: {}", resample_strategy(ratio).description);
    } else {
        LOG_INFO("✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)", type_name, s.device_name,
                 input_device_kind_name(kind), sample_rate);
    }

    if (device_type == recording_state::DeviceType::System) {
        LOG_INFO("ℹ️ System audio '{}' captured raw (no enhancement)", s.device_name);
    } else {
        LOG_INFO(
            "ℹ️ RNNoise noise suppression DISABLED for microphone '{}' (flag: RNNOISE_APPLY_ENABLED=false)",
            s.device_name);
        LOG_INFO("   Whisper handles noise well internally - RNNoise is optional");
        // Both run on the converted samples, so always at the pipeline rate.
        s.high_pass_filter.emplace(kMicrophoneHighPassHz, kPipelineSampleRateHz);
        LOG_INFO("✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)", s.device_name);
        // One channel, because normalization comes after the down-mix. On failure the microphone
        // still records, with the high-pass filter alone.
        auto normalizer = LoudnessNormalizer::create(1, kPipelineSampleRateHz);
        if (!normalizer) {
            LOG_WARN("⚠️ Failed to create normalizer for microphone: {}, normalization disabled",
                     normalizer.error());
        } else {
            s.normalizer.emplace(std::move(normalizer).value());
            LOG_INFO("✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 LUFS)",
                     s.device_name);
        }
    }

    if (s.needs_resampling) {
        // Output rate over input rate: 16000 Hz gives 3.0 and 96000 Hz gives 0.5.
        const double ratio = double(kPipelineSampleRateHz) / double(sample_rate);
        auto converter = SincResampler::create(ratio, kMaxRelativeRatio, resample_parameters(ratio),
                                               kResamplerChunkFrames);
        // One converter lives as long as the stream, so its state carries over from block to
        // block. If it cannot be built, condition_and_send converts each block on its own.
        if (!converter) {
            LOG_WARN("⚠️ Failed to create persistent resampler: {}, will use fallback", converter.error());
        } else {
            s.resampler.emplace(std::move(converter).value());
            LOG_INFO("✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, chunk_size={})",
                     s.device_name, sample_rate, kPipelineSampleRateHz, kResamplerChunkFrames);
            LOG_INFO("   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, etc.)");
        }
    }
}

std::uint32_t AudioCapture::sample_rate() const { return shared_->sample_rate; }
std::uint16_t AudioCapture::channels() const { return shared_->channels; }
bool AudioCapture::needs_resampling() const { return shared_->needs_resampling; }
// Needs no lock, since the normalizer is set in the constructor and is neither replaced nor
// removed later.
bool AudioCapture::has_normalizer() const { return shared_->normalizer.has_value(); }
// The number the next delivered chunk will get, which is also how many have been numbered so far.
std::uint64_t AudioCapture::next_chunk_id() const { return shared_->chunk_counter.load(); }

// Entry point for the stream's data. Outside a recording the block is dropped before it reaches
// the clock, so it leaves no trace in the timing.
void AudioCapture::process_audio_data(
    std::span<const float> samples, std::optional<std::chrono::steady_clock::time_point> captured_at) const {
    auto& s = *shared_;
    if (!s.state->is_recording()) return;
    if (samples.empty()) return;  // nothing to condition, no chunk number used
    // Held until the last block is sent. Releasing it earlier would let another caller change the
    // clock or next_output between placing a block and sending it.
    std::lock_guard lock(s.clock_mutex);
    // Read after the lock is taken, so the arrival times given to the clock do not run backwards
    // between callers.
    const auto now = std::chrono::steady_clock::now();
    if (!std::exchange(s.first_block_seen, true))
        LOG_INFO("🎙️ [{}] First block of '{}' {:.1f} ms after its capture was made",
                 recording_state::device_type_name(s.device_type), s.device_name,
                 std::chrono::duration<double, std::milli>(now - s.created_at).count());
    // The clock decides how the input is cut up: it may hold audio back, and each block it returns
    // carries its own place and any move of the line.
    for (auto& block : s.clock->add(samples, captured_at, now))
        condition_and_send(block.samples, block.placed_at, block.moved);
}

// Flushes in the order of capture: first what the clock holds, which still runs through the
// limiter, and then the limiter's own remainder. The other way round, the drained audio would push
// into a limiter already emptied and its end would stay there.
void AudioCapture::end_of_stream() const {
    auto& s = *shared_;
    std::lock_guard lock(s.clock_mutex);
    // Read once, so that the flush and the choice between settle and discard below agree even if
    // the recording stops in between.
    const bool recording = s.state->is_recording();
    if (recording) {
        for (auto& block : s.clock->drain()) condition_and_send(block.samples, block.placed_at, block.moved);
        // The stream's last sound is still in the limiter's look-ahead.
        if (s.next_output) send_limiter_delayed();
    }
    // Taken over without a chunk of its own: the stream it replaced holds nothing back for it any more.
    if (auto replaced = std::exchange(s.replaced, nullptr)) {
        // `replaced` is still set only if no chunk of this stream has taken the lane. The exchange
        // empties it, so a second call does not settle it again.
        if (recording)
            replaced->settle(StreamCut::Settle::NewEnded);
        else
            replaced->discard();
    }
}

// Needs next_output to be set, as it is dereferenced here; both callers check that first. The
// audio is placed one limiter delay before next_output: with a delay of 480 samples (10 ms at 48
// kHz) and next_output at 2.000 s, it goes out as captured at 1.990 s.
void AudioCapture::send_limiter_delayed() const {
    auto& s = *shared_;
    if (s.device_type != recording_state::DeviceType::Microphone) return;
    std::vector<float> delayed;
    {
        // Released before limiter_delay is called below, which takes the same mutex.
        std::lock_guard lock(s.normalizer_mutex);
        if (s.normalizer) delayed = s.normalizer->take_delayed();
    }
    // The limiter keeps its look-ahead, filled with silence: the samples leave it only this once.
    if (!delayed.empty()) send_chunk(std::move(delayed), *s.next_output - limiter_delay());
}

// Turns one placed block into at most one chunk of its own, preceded by the limiter's remainder if
// the line moved. Runs with clock_mutex held. Output time is counted from the samples produced,
// because the converter holds some back and a chunk therefore need not begin where its input block
// does.
void AudioCapture::condition_and_send(std::span<const float> samples,
                                      std::chrono::steady_clock::time_point placed_at,
                                      std::chrono::steady_clock::duration moved) const {
    auto& s = *shared_;
    // The converted lane follows the line of its input: a move of the input's line moves it too.
    if (s.next_output && moved != moved.zero()) {
        // What the limiter still delays was captured before the move.
        send_limiter_delayed();
        *s.next_output += moved;
        // A positive move is a gap and a negative one an overlap, both measured on the input's
        // line.
        LOG_INFO("⏱️ [{}] '{}' moved {:.1f} ms on the timeline ({})",
                 recording_state::device_type_name(s.device_type), s.device_name,
                 std::chrono::duration<double, std::milli>(moved).count(),
                 moved > moved.zero() ? "a gap, kept as silence" : "ahead of its capture, overlap dropped");
    }
    // Only the first block sets the lane's start. Later ones advance it by their length and by
    // `moved`, so their placed_at is not used.
    if (!s.next_output) s.next_output = placed_at;

    std::vector<float> data;  // the one buffer that becomes the chunk
    std::uint64_t non_finite = 0;
    // Already at the pipeline rate: the block becomes the chunk directly and the shared buffer
    // stays unused.
    if (!s.needs_resampling) {
        non_finite = append_mono(samples, s.channels, data);
    } else {
        bool fallback = false;
        double block_rms = 0.0;
        std::size_t mono_length = 0;
        std::size_t left_in_buffer = 0;
        {
            std::lock_guard lock(s.conversion_mutex);
            // Where this block starts behind the samples left over from earlier ones; the level
            // for the log is measured from here on.
            const std::size_t before = s.resample_buffer.size();
            non_finite = append_mono(samples, s.channels, s.resample_buffer);
            mono_length = s.resample_buffer.size() - before;
            block_rms = rms_of(std::span<const float>(s.resample_buffer).subspan(before));
            if (!s.resampler) {
                // No converter: this block alone through the one-shot conversion.
                std::vector<float> mono(s.resample_buffer.begin() + std::ptrdiff_t(before),
                                        s.resample_buffer.end());
                // Takes the block out again, so the buffer does not grow while there is no
                // converter to empty it.
                s.resample_buffer.resize(before);
                data = resample_audio(mono, s.sample_rate, kPipelineSampleRateHz);
                fallback = true;
            } else {
                // Feeds the converter blocks of exactly 512 frames. With 200 left over and 1000
                // new, 1200 are waiting: two blocks take 1024 and 176 stay for the next call.
                std::size_t offset = 0;
                bool failed = false;
                while (s.resample_buffer.size() - offset >= kResamplerChunkFrames) {
                    std::span<const float> block(s.resample_buffer.data() + offset, kResamplerChunkFrames);
                    // Advanced before the conversion, so a block that fails is still removed and
                    // is not tried again on the next call.
                    offset += kResamplerChunkFrames;
                    if (auto done = s.resampler->process(block, data); !done) {
                        LOG_WARN("⚠️ Persistent resampler processing failed: {}", done.error());
                        failed = true;
                        break;
                    }
                }
                // Erased once after the loop instead of per block, so the remaining samples are
                // moved to the front only once.
                s.resample_buffer.erase(s.resample_buffer.begin(),
                                        s.resample_buffer.begin() + std::ptrdiff_t(offset));
                left_in_buffer = s.resample_buffer.size();
                // If an earlier block of this call was converted before the failure, that output
                // goes on and the fallback is not used.
                if (data.empty() && failed) {
                    // Nothing converted: fall back for this block (its taken samples are lost).
                    std::vector<float> mono = audio_to_mono(samples, s.channels);
                    // Zeroed here without counting, since append_mono has already counted this
                    // block's bad samples.
                    for (float& x : mono)
                        if (!std::isfinite(x)) x = 0.0f;
                    data = resample_audio(mono, s.sample_rate, kPipelineSampleRateHz);
                    fallback = true;
                }
            }
        }
        // Reported before the early return below, or the count would be lost while the buffer
        // fills. Setting it to zero keeps the report after this branch from counting it twice.
        if (non_finite) s.state->count_non_finite_samples(non_finite);
        non_finite = 0;
        // No chunk number is used and next_output stays where it is: a first block of 320 frames
        // waits here, and a second one makes 640, enough for one conversion.
        if (data.empty() && !fallback) return;  // still filling the converter's input block
        const std::uint64_t counter = s.chunk_counter.load();
        if (!fallback && counter % kResamplerReportEvery == 0) {
            const double out_rms = rms_of(data);
            LOG_INFO("🔄 [{}] Persistent buffered resampler: {}Hz → {}Hz (ratio: {:.2f}x)",
                     recording_state::device_type_name(s.device_type), s.sample_rate, kPipelineSampleRateHz,
                     double(kPipelineSampleRateHz) / double(s.sample_rate));
            // A silent input block is shown as 100%, which avoids dividing by zero. The two levels
            // cover different spans, as the output can include samples left over from earlier
            // blocks.
            LOG_INFO("   Chunk {}: {} → {} samples, RMS preservation: {:.1f}%, buffer: {}", counter,
                     mono_length, data.size(), block_rms > 0 ? 100.0 * out_rms / block_rms : 100.0,
                     left_in_buffer);
        }
    }
    if (non_finite) s.state->count_non_finite_samples(non_finite);

    if (s.device_type == recording_state::DeviceType::Microphone) {
        {
            // The filter runs before the normalizer, so low rumble it removes does not count
            // towards the measured loudness.
            std::lock_guard lock(s.filter_mutex);
            if (s.high_pass_filter) s.high_pass_filter->process_in_place(data);
        }
        // Ends with the enclosing branch. It must not reach further, because limiter_delay below
        // takes the same mutex.
        std::lock_guard lock(s.normalizer_mutex);
        if (s.normalizer) {
            s.normalizer->normalize_in_place(data);
            const std::uint64_t counter = s.chunk_counter.load();
            // Level and peak need two passes over the chunk, so they are computed only when the
            // line will be written.
            if (counter % kNormalizerReportEvery == 0 &&
                core::logging::enabled(core::logging::Level::Debug, kLogTarget)) {
                float peak = 0.0f;
                for (float x : data) peak = std::max(peak, std::fabs(x));
                LOG_DEBUG("🎤 After normalization chunk {}: RMS={:.4f}, Peak={:.4f}", counter, rms_of(data),
                          peak);
            }
        }
    }

    // The limiter hands each sample on its look-ahead late: the chunk holds audio captured that much earlier.
    const auto captured_at = *s.next_output - limiter_delay();
    *s.next_output +=
        frames_duration(data.size(), s.needs_resampling ? kPipelineSampleRateHz : s.sample_rate);
    // Comes last because the move empties `data`, whose size has just advanced next_output.
    send_chunk(std::move(data), captured_at);
}

// Takes normalizer_mutex itself, so a caller must not hold it. The delay is counted at the
// pipeline rate, the one at which the normalizer was created.
std::chrono::nanoseconds AudioCapture::limiter_delay() const {
    auto& s = *shared_;
    if (s.device_type != recording_state::DeviceType::Microphone) return std::chrono::nanoseconds{0};
    std::lock_guard lock(s.normalizer_mutex);
    return s.normalizer ? frames_duration(s.normalizer->delay(), kPipelineSampleRateHz)
                        : std::chrono::nanoseconds{0};
}

// First stage of the handover: until the lane belongs to this stream, each chunk is offered to the
// cut of the stream it replaced. Runs with clock_mutex held, which guards `replaced`.
void AudioCapture::send_chunk(std::vector<float> data,
                              std::chrono::steady_clock::time_point captured_at) const {
    auto& s = *shared_;
    // This stream's first captured sample is where the one it replaced gives the lane up; its chunks
    // follow that one's last.
    if (s.replaced) {
        // Holds a copy of this object, and with it the shared state, so the callback stays valid
        // apart from the caller's object. The handover mark is ignored here because pass_on and
        // deliver set it.
        const auto pass_on = [capture = *this](std::vector<float> samples,
                                               std::chrono::steady_clock::time_point at,
                                               LaneHandover) { capture.pass_on(std::move(samples), at); };
        // True means the chunk has been dealt with. On false the lane is this stream's: the old
        // cut is let go and later chunks skip this step. `data` is not moved into the call, as it
        // is still needed then.
        if (s.replaced->take(data, captured_at, chunk_rate(), pass_on)) return;
        s.replaced.reset();
    }
    pass_on(std::move(data), captured_at);
}

std::uint32_t AudioCapture::chunk_rate() const {
    return shared_->needs_resampling ? kPipelineSampleRateHz : shared_->sample_rate;
}

// Second stage: this stream's own cut, through which a later stream can take the lane from it.
// Without a cut the chunk goes straight to deliver.
void AudioCapture::pass_on(std::vector<float> data, std::chrono::steady_clock::time_point captured_at) const {
    auto& s = *shared_;
    if (!s.cut) return deliver(std::move(data), captured_at, LaneHandover::None);
    s.cut->pass(
        std::move(data), captured_at, chunk_rate(),
        [capture = *this](std::vector<float> samples, std::chrono::steady_clock::time_point at,
                          LaneHandover handover) { capture.deliver(std::move(samples), at, handover); });
}

// Last stage, where a chunk gets its number. Numbering here and not earlier gives numbers in the
// order chunks leave the handovers.
void AudioCapture::deliver(std::vector<float> data, std::chrono::steady_clock::time_point captured_at,
                           LaneHandover handover) const {
    auto& s = *shared_;
    AudioChunk chunk;
    chunk.data = std::move(data);
    // The first chunk of a stream opened in another's place takes the lane over from its first sample.
    chunk.handover = s.takes_over.exchange(false) ? LaneHandover::TakesOver : handover;
    // The number is used up even if the send is refused, so numbers that arrive can have gaps.
    chunk.chunk_id = s.chunk_counter.fetch_add(1);
    chunk.sample_rate = s.needs_resampling ? kPipelineSampleRateHz : s.sample_rate;
    chunk.device_type = s.device_type;
    // Kept for the log lines, because the chunk is moved away by the send.
    const std::uint64_t chunk_id = chunk.chunk_id;
    const std::size_t samples = chunk.data.size();

    auto sent = s.state->send_audio_chunk(std::move(chunk), captured_at);
    if (sent) {
        if (chunk_id % kSentReportEvery == 0)
            LOG_DEBUG("Sent audio chunk {} ({} samples)", chunk_id, samples);
        return;
    }
    // Not an error: the chunk is dropped without reaching the error policy, and the line is
    // throttled so that a slow start does not fill the log.
    if (sent.error_kind() == ErrorKind::NotReady) {
        if (s.not_ready_lines.allow()) LOG_DEBUG("Audio pipeline not ready yet, skipping chunk {}", chunk_id);
        return;
    }
    // The throttle limits the line only; each refused chunk that gets here is still reported.
    if (s.refused_lines.allow()) LOG_WARN("Failed to send audio chunk: {}", sent.error());
    s.state->report_error(classify_send_error(sent.error_kind()), s.device_type);
}

// Ends the stream before reporting, because held audio is sent only while the recording runs and
// the report may affect that.
void AudioCapture::handle_stream_error(const Error& error) const {
    auto& s = *shared_;
    end_of_stream();
    LOG_ERROR("Audio stream error for {}: {}", s.device_name, error.message);
    const AudioError kind = classify_stream_error(error);
    if (kind == AudioError::DeviceDisconnected) {
        LOG_WARN("🔌 Device disconnect detected for: {}", s.device_name);
    } else if (kind == AudioError::StreamFailed) {
        // Lower-cased so that the case of the message does not matter. The extra line is left out
        // only when both words occur: "Stream has failed" is quiet, "stream timeout" is logged as
        // unknown.
        const std::string lower = ascii_lower(error.message);
        if (lower.find("stream") == std::string::npos || lower.find("failed") == std::string::npos)
            LOG_WARN("Unknown audio error: {}", error.message);
    }
    // Reached for every kind of error; the branches above only add log lines.
    s.state->report_error(kind, s.device_type);
}

}  // namespace tavelo::audio
