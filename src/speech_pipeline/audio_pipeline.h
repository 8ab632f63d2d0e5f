#pragma once

// The pipeline task of one recording: conditioned chunks of both streams in, 600 ms mixed windows out
// to the voice-activity segmenter (speech segments of at least 800 samples at 16 kHz go to
// transcription) and to the saver. Flush signals flush the lanes' remainder and the segmenter; the end
// of the input queue ends the task.

#include "audio/audio_channel.h"
#include "audio/device_detection.h"
#include "speech_pipeline/audio_mixer_ring_buffer.h"
#include "speech_pipeline/speech_segment_queue.h"
#include "speech_pipeline/speech_segmenter.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tavelo::speech_pipeline {

inline constexpr std::uint32_t kPipelineRedemptionMs = 400;
inline constexpr std::size_t kMinSpeechSegmentSamples = 800;  // 50 ms at 16 kHz
inline constexpr std::uint32_t kWindowMs = 600;
// A quiet lane this far behind the other counts as stalled; audio it still brings for that time is dropped.
inline constexpr std::uint32_t kLaneStallMs = 200;
inline constexpr std::chrono::milliseconds kPipelineInputWait{50};
// A lane that brought nothing for this long while the other runs on is padded; a pipeline that stood
// still this long (the program was stopped) waits that long again, as every lane's audio is on its way.
inline constexpr std::chrono::milliseconds kLaneQuietWait{1000};
inline constexpr std::chrono::milliseconds kPipelineStoodStill{250};

inline constexpr std::string_view kNoMicrophoneName = "No Microphone";
inline constexpr std::string_view kNoSystemAudioName = "No System Audio";

struct PipelineDevices {
    std::string mic_name;
    audio::InputDeviceKind mic_kind = audio::InputDeviceKind::Unknown;
    std::string system_name;
    audio::InputDeviceKind system_kind = audio::InputDeviceKind::Unknown;
};

class AudioPipeline {
public:
    static util::Result<std::unique_ptr<AudioPipeline>> create(
        audio::AudioReceiver input_receiver, SpeechSegmentSender transcription_sender,
        std::uint32_t sample_rate, const PipelineDevices& devices,
        const SpeechSegmenterFactory& segmenter_factory);

    void set_recording_sender(std::optional<audio::AudioSender> sender) {
        recording_sender_ = std::move(sender);
    }
    // Runs until the input queue is closed and drained (or `abandon` is set by a dropped manager).
    void run(const std::atomic<bool>& abandon);
    void flush_remaining_audio();

    std::uint64_t chunks_received() const { return chunks_received_; }
    std::uint64_t segments_sent() const { return segments_sent_; }

private:
    AudioPipeline(audio::AudioReceiver input_receiver, SpeechSegmentSender transcription_sender,
                  std::uint32_t sample_rate, std::unique_ptr<SpeechSegmenter> segmenter, LaneState mic,
                  LaneState system);
    void handle_audio(audio::AudioChunk chunk);
    // Places what the lanes brought, in order; a chunk beyond a lane's room waits while the other lane's
    // audio for that time may still come (`force`: it never waits).
    void place_waiting(std::chrono::steady_clock::time_point now, bool force);
    // The lanes reach sample `end`, window by window.
    void fill_to(std::int64_t end);
    void process_window(const MixWindow& window);
    void send_segment(vad::SpeechSegment segment, bool final);

    audio::AudioReceiver input_receiver_;
    SpeechSegmentSender transcription_sender_;
    std::optional<audio::AudioSender> recording_sender_;
    std::uint32_t sample_rate_;
    AudioMixerRingBuffer ring_buffer_;
    ProfessionalAudioMixer mixer_;
    std::unique_ptr<SpeechSegmenter> segmenter_;
    std::uint64_t chunks_received_ = 0;
    std::uint64_t segments_sent_ = 0;
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::int64_t start;
        std::vector<float> samples;
        audio::LaneHandover handover;
    };
    std::deque<Waiting> waiting_mic_;
    std::deque<Waiting> waiting_system_;
    Clock::time_point heard_mic_ = Clock::now();
    Clock::time_point heard_system_ = Clock::now();
    Clock::time_point last_turn_ = Clock::now();
};

}  // namespace tavelo::speech_pipeline
