#pragma once

// What the pipeline needs of a voice-activity segmenter; the recording uses ContinuousVadProcessor,
// tests a scripted one.

#include "speech_pipeline/vad/speech_segment.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavelo::speech_pipeline {

class SpeechSegmenter {
public:
    virtual ~SpeechSegmenter() = default;
    virtual util::Result<std::vector<vad::SpeechSegment>> process_audio(std::span<const float> samples) = 0;
    virtual util::Result<std::vector<vad::SpeechSegment>> flush() = 0;
};

using SpeechSegmenterFactory = std::function<util::Result<std::unique_ptr<SpeechSegmenter>>(
    std::uint32_t sample_rate, std::uint32_t redemption_ms)>;

// Whether the built-in detector can run here: its inference runtime loads (an error of kind
// RuntimeUnavailable, with the runtime's text, when it does not). Cheap after the first call.
util::Result<void> voice_detector_ready();

// The same without waiting: the runtime can take seconds to load from a cold disk, and a caller on the main
// thread must not stall for it. The first call that finds it not loaded starts its load on a thread of its
// own and answers Loading until that ends.
enum class VoiceDetectorState { Loading, Ready, Unavailable };
VoiceDetectorState voice_detector_state();

// ContinuousVadProcessor on the built-in model.
util::Result<std::unique_ptr<SpeechSegmenter>> create_vad_segmenter(std::uint32_t sample_rate,
                                                                    std::uint32_t redemption_ms);

}  // namespace tavelo::speech_pipeline
