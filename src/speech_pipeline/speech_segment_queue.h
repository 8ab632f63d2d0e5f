#pragma once

// The hand-off to transcription: one speech segment per AudioChunk, `data` at 16000 Hz, `sample_rate`
// 16000, `timestamp` the segment start in seconds on the detector's clock, `chunk_id` the number of
// segments queued before it, `device_type` Microphone. The pipeline holds the only sender, so the queue
// closes when the pipeline ends; the transcription task owns the receiver and finishes once it has
// taken everything and sees the end.

#include "audio/audio_channel.h"

#include <utility>

namespace tavelo::speech_pipeline {

inline constexpr std::uint32_t kSpeechSegmentRate = 16000;

using SpeechSegmentSender = audio::AudioSender;
using SpeechSegmentReceiver = audio::AudioReceiver;

inline std::pair<SpeechSegmentSender, SpeechSegmentReceiver> speech_segment_queue() {
    return audio::unbounded_audio_channel();
}

}  // namespace tavelo::speech_pipeline
