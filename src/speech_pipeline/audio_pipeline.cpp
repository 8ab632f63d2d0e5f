/*
 * Turns the timestamped chunks of two audio streams into mixed windows and passes them to the
 * speech segmenter and, if one is set, to the saver's queue. In run, handle_audio queues a chunk
 * by lane, place_waiting moves it into ring_buffer_, and windows that leave go through
 * process_window. A flush signal or the closing of the input first forces waiting chunks onto the
 * lanes, then empties the lanes, then the segmenter; another order would lose the last audio. The
 * members carry no lock, so flush_remaining_audio and set_recording_sender must not be called from
 * another thread while run is working.
 */
#include "speech_pipeline/audio_pipeline.h"

#include "core/logging/log.h"

#include <fmt/format.h>

#include <cmath>
#include <thread>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::speech_pipeline {

namespace recording_state = audio::recording_state;
using audio::AudioChunk;
using audio::AudioReceiver;
using audio::flush_signal_number;
using audio::InputDeviceKind;
using audio::is_flush_signal;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::pipeline";

std::string_view buffering_window(InputDeviceKind kind) {
    switch (kind) {
        case InputDeviceKind::Wired: return "(20ms, 50ms)";
        case InputDeviceKind::Bluetooth: return "(80ms, 200ms)";
        case InputDeviceKind::Unknown: break;
    }
    return "(80ms, 180ms)";
}

// How many windows of a stop's flush may wait for the saver: a few seconds of audio.
constexpr std::size_t kFlushWindowsAhead = 8;
constexpr std::chrono::milliseconds kFlushSaverWait{2};
// Counted from the last time the queue was seen to get shorter, not from the start of the wait.
constexpr std::chrono::milliseconds kFlushSaverPatience{1000};

// A fraction of a sample is cut off. At 48000 Hz, 600 ms give 28800 samples and 200 ms give 9600.
std::size_t samples_for_ms(std::uint32_t sample_rate, std::uint32_t ms) {
    return static_cast<std::size_t>(static_cast<float>(sample_rate) * static_cast<float>(ms) / 1000.0f);
}

}  // namespace

// The segmenter comes first, as its creation can fail; receiver and sender are moved only after
// that. sample_rate must not be zero, since the ring buffer's log line divides by it.
Result<std::unique_ptr<AudioPipeline>> AudioPipeline::create(
    AudioReceiver input_receiver, SpeechSegmentSender transcription_sender, std::uint32_t sample_rate,
    const PipelineDevices& devices, const SpeechSegmenterFactory& segmenter_factory) {
    LOG_INFO("🎛️ AudioPipeline initializing with device characteristics:");
    LOG_INFO("   Mic: '{}' ({}) - Buffer: {}", devices.mic_name, input_device_kind_name(devices.mic_kind),
             buffering_window(devices.mic_kind));
    LOG_INFO("   System: '{}' ({}) - Buffer: {}", devices.system_name,
             input_device_kind_name(devices.system_kind), buffering_window(devices.system_kind));
    LOG_INFO("Creating VAD processor (ONNX Runtime required)...");
    auto segmenter = segmenter_factory(sample_rate, kPipelineRedemptionMs);
    if (!segmenter) {
        LOG_ERROR("FATAL: VAD processor creation failed: {}. ONNX Runtime may be missing or inaccessible.",
                  segmenter.error());
        return make_error(fmt::format("VAD processor creation failed: {}. Ensure ONNX Runtime is available.",
                                      segmenter.error()));
    }
    LOG_INFO("VAD processor created successfully");
    // Absence is told by the exact placeholder name. An absent lane is padded at once; one taken
    // as live that brings nothing holds windows back until it counts as quiet.
    const LaneState mic = devices.mic_name == kNoMicrophoneName ? LaneState::Absent : LaneState::Live;
    const LaneState system = devices.system_name == kNoSystemAudioName ? LaneState::Absent : LaneState::Live;
    auto pipeline = std::unique_ptr<AudioPipeline>(
        new AudioPipeline(std::move(input_receiver), std::move(transcription_sender), sample_rate,
                          std::move(segmenter).value(), mic, system));
    const auto& ring = pipeline->ring_buffer_;
    LOG_INFO("🔊 Ring buffer initialized: window={}ms ({} samples), max={}ms ({} samples)", kWindowMs,
             ring.window_size(), ring.max_buffer_size() * 1000 / sample_rate, ring.max_buffer_size());
    return pipeline;
}

AudioPipeline::AudioPipeline(AudioReceiver input_receiver, SpeechSegmentSender transcription_sender,
                             std::uint32_t sample_rate, std::unique_ptr<SpeechSegmenter> segmenter,
                             LaneState mic, LaneState system)
    : input_receiver_(std::move(input_receiver)), transcription_sender_(std::move(transcription_sender)),
      sample_rate_(sample_rate), ring_buffer_(samples_for_ms(sample_rate, kWindowMs),
                                              samples_for_ms(sample_rate, kLaneStallMs), mic, system),
      segmenter_(std::move(segmenter)) {}

void AudioPipeline::run(const std::atomic<bool>& abandon) {
    LOG_INFO("VAD-driven audio pipeline started - segments sent in real-time based on speech detection");
    for (;;) {
        AudioChunk chunk;
        const auto status = input_receiver_.receive_for(chunk, kPipelineInputWait);
        const auto now = Clock::now();
        // After a standstill both lanes would look quiet at the first chunk and could be padded
        // while their audio is still queued. Setting both times to now gives them the full second
        // again. A turn waits at most about 50 ms for input, well below the 250.
        if (now - last_turn_ > kPipelineStoodStill) heard_mic_ = heard_system_ = now;
        last_turn_ = now;
        if (status == AudioReceiver::Status::Closed) {
            LOG_INFO("Audio pipeline: sender closed after processing {} chunks", chunks_received_);
            place_waiting(now, /*force=*/true);
            flush_remaining_audio();
            LOG_INFO("VAD-driven audio pipeline ended");
            return;
        }
        // abandon is looked at only when the queue is empty, and it leaves without a flush. A
        // timeout makes no window: extract_window runs only on a new chunk, so the padding of a
        // quiet lane waits for one.
        if (status == AudioReceiver::Status::Empty) {
            if (abandon) return;
            continue;
        }
        if (is_flush_signal(chunk)) {
            LOG_INFO("📥 Received FLUSH signal #{} - flushing VAD processor", flush_signal_number(chunk));
            // Waiting chunks go onto the lanes before fill_to lays silence there, since audio for
            // time a lane already holds is dropped.
            place_waiting(now, /*force=*/true);
            // A flush signal's timestamp is where the recording ended: the lanes reach it, heard or not.
            if (chunk.timestamp > 0.0) fill_to(std::llround(chunk.timestamp * double(sample_rate_)));
            flush_remaining_audio();
            continue;
        }
        handle_audio(std::move(chunk));
    }
}

void AudioPipeline::handle_audio(AudioChunk chunk) {
    ++chunks_received_;
    // Every chunk is taken as being at the pipeline rate, placed where it was captured.
    const std::int64_t start = std::llround(chunk.timestamp * double(sample_rate_));
    const bool mic = chunk.device_type == recording_state::DeviceType::Microphone;
    (mic ? waiting_mic_ : waiting_system_).push_back({start, std::move(chunk.data), chunk.handover});
    // One reading of the clock serves the whole call, so the quiet flags stay the same while the
    // loop below draws windows, of which a single chunk may complete several.
    const auto now = Clock::now();
    (mic ? heard_mic_ : heard_system_) = now;
    place_waiting(now, /*force=*/false);
    while (auto window = ring_buffer_.extract_window(now - heard_mic_ >= kLaneQuietWait,
                                                     now - heard_system_ >= kLaneQuietWait))
        process_window(*window);
}

void AudioPipeline::place_waiting(Clock::time_point now, bool force) {
    using recording_state::DeviceType;
    // Placing on one lane can end the other's wait, as base_ or the lane's end moves on, so both
    // are gone through again. A further round needs at least one chunk placed and removed, so the
    // loop ends.
    for (bool placed = true; placed;) {
        placed = false;
        for (const DeviceType lane : {DeviceType::Microphone, DeviceType::System}) {
            const bool mic = lane == DeviceType::Microphone;
            auto& waiting = mic ? waiting_mic_ : waiting_system_;
            const auto other = mic ? DeviceType::System : DeviceType::Microphone;
            const auto& other_waiting = mic ? waiting_system_ : waiting_mic_;
            const bool other_quiet = now - (mic ? heard_system_ : heard_mic_) >= kLaneQuietWait;
            while (!waiting.empty()) {
                auto& next = waiting.front();
                if (!ring_buffer_.fits(next.start, next.samples.size())) {
                    // A jump past the lane's room (the program stood still for long): while the other lane
                    // may still bring what it kept of that time, the jump waits for it; a lane that jumped
                    // as well, or went quiet, is not waited for.
                    const bool other_jumped =
                        !other_waiting.empty() &&
                        !ring_buffer_.fits(other_waiting.front().start, other_waiting.front().samples.size());
                    // Once the other lane reaches the jump's start, there is nothing to wait for.
                    // With mic jumping to sample 2000000 and system ending at 500000, mic waits
                    // only while system is live, lately heard and has not jumped.
                    const bool other_may_come = ring_buffer_.lane_state(other) == LaneState::Live &&
                                                !other_quiet && !other_jumped &&
                                                ring_buffer_.lane_end(other) < next.start;
                    // The chunk stays at the front and those behind it wait too, which keeps the
                    // lane's order.
                    if (!force && other_may_come) break;
                    // Windows leave first, so no lane ever holds more than its room; only this lane is
                    // filled with the gap's silence.
                    while (auto window = ring_buffer_.make_room(lane, next.start, next.samples.size()))
                        process_window(*window);
                }
                ring_buffer_.place_samples(lane, next.start, next.samples, next.handover);
                // next refers into the queue, so the chunk is removed only after it is placed.
                waiting.pop_front();
                placed = true;
            }
        }
    }
}

void AudioPipeline::fill_to(std::int64_t end) {
    // The saver takes what the lanes never heard at its own pace; the flush stays just ahead of it, unless
    // it takes nothing for a while (then nothing would be gained by waiting).
    bool saver_takes = recording_sender_.has_value();
    while (auto window = ring_buffer_.extract_window_until(end)) {
        process_window(*window);
        auto queued = saver_takes ? recording_sender_->queued() : 0;
        auto last_taken = Clock::now();
        while (saver_takes && queued > kFlushWindowsAhead) {
            std::this_thread::sleep_for(kFlushSaverWait);
            const auto now_queued = recording_sender_->queued();
            const auto now = Clock::now();
            // Only a shorter queue counts as progress. With 9 windows queued, the flush waits
            // until 8 are left.
            if (now_queued < queued) last_taken = now;
            queued = now_queued;
            if (now - last_taken > kFlushSaverPatience) {
                LOG_WARN("The saver took nothing for {} ms; the stop's flush goes on without waiting",
                         kFlushSaverPatience.count());
                // Stays off for the rest of this flush, though process_window goes on sending
                // windows to the saver.
                saver_takes = false;
            }
        }
    }
    // Adds the stretch shorter than a window. With windows of 28800 counted from 0 and end 70000,
    // these are the last 12400 samples, which flush_remaining_audio then takes out.
    ring_buffer_.extend_to(end);
}

// The segmenter gets the whole window with its padding. Its error costs only this window's
// segments; the saver is still sent the audio.
void AudioPipeline::process_window(const MixWindow& window) {
    std::vector<float> mixed = mixer_.mix_window(window.mic, window.system);
    auto segments = segmenter_->process_audio(mixed);
    if (!segments) {
        LOG_WARN("⚠️ VAD error: {}", segments.error());
    } else {
        for (auto& segment : *segments) send_segment(std::move(segment), /*final=*/false);
    }
    if (recording_sender_) {
        // The final window of a flush carries only the audio there was, not its padding.
        mixed.resize(window.audio_samples);
        // mixed is moved away here, so the segmenter has to run first. The time is that of the
        // window's first sample: 57600 at 48000 Hz is 1.2 s.
        AudioChunk saved{std::move(mixed), double(window.start) / double(sample_rate_), segments_sent_,
                         sample_rate_, recording_state::DeviceType::Microphone};
        (void)recording_sender_->send(std::move(saved));
    }
}

// final changes only the log text. The limit goes by sample count, not by duration_ms: 799 samples
// are dropped, 800 are sent.
void AudioPipeline::send_segment(vad::SpeechSegment segment, bool final) {
    const double duration_ms = segment.end_ms - segment.start_ms;
    const std::size_t samples = segment.samples.size();
    if (samples < kMinSpeechSegmentSamples) {
        if (final)
            LOG_INFO("⏭️ Skipping short final segment: {:.0f}ms ({} samples < 800)", duration_ms, samples);
        else
            LOG_DEBUG("⏭️ Dropping short VAD segment: {:.1f}ms ({} samples < 800)", duration_ms, samples);
        return;
    }
    if (final)
        LOG_INFO("📤 Sending final VAD segment to Whisper: {:.0f}ms duration, {} samples", duration_ms,
                 samples);
    else
        LOG_INFO("📤 Sending VAD segment: {:.1f}ms, {} samples", duration_ms, samples);
    // Carries the count of segments sent before it. The count grows only after a successful send,
    // so a failed one leaves no gap in the numbers.
    AudioChunk chunk{std::move(segment.samples), segment.start_ms / 1000.0, segments_sent_,
                     kSpeechSegmentRate, recording_state::DeviceType::Microphone};
    if (auto sent = transcription_sender_.send(std::move(chunk)); !sent) {
        if (final)
            LOG_WARN("Failed to send final VAD segment: {}", sent.error());
        else
            LOG_WARN("Failed to send VAD segment: {}", sent.error());
        return;
    }
    ++segments_sent_;
}

// Does not touch waiting_mic_ and waiting_system_, so run forces place_waiting first. Each pass
// takes up to a window from both lanes, and the loop ends once both are empty.
void AudioPipeline::flush_remaining_audio() {
    LOG_INFO("Flushing remaining audio from pipeline (processed {} chunks)", chunks_received_);
    // What the lanes still hold goes out first as a final window, so the last words reach both the
    // segmenter and the saver.
    while (auto window = ring_buffer_.extract_remainder()) process_window(*window);
    auto segments = segmenter_->flush();
    if (!segments) {
        LOG_WARN("Failed to flush VAD processor: {}", segments.error());
        return;
    }
    // Segments completed by the remainder windows above went out as not final; those the segmenter
    // gives up on its flush are marked final.
    for (auto& segment : *segments) send_segment(std::move(segment), /*final=*/true);
}

}  // namespace tavelo::speech_pipeline
