#pragma once

// Cuts a recording's mixed audio, at any rate, into 16 kHz speech segments.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "speech_pipeline/vad/speech_segment.h"
#include "speech_pipeline/vad/vad_session.h"
#include "util/result.h"

namespace tavelo::speech_pipeline::vad {

class ContinuousVadProcessor {
public:
    // A processor on the built-in model.
    static util::Result<ContinuousVadProcessor> create(uint32_t input_sample_rate, uint32_t redemption_ms);
    // The same on other model bytes.
    static util::Result<ContinuousVadProcessor> create_with_model(std::span<const unsigned char> model,
                                                                  uint32_t input_sample_rate,
                                                                  uint32_t redemption_ms);

    // Feeds audio at the input rate; returns the segments completed meanwhile, oldest first.
    util::Result<std::vector<SpeechSegment>> process_audio(std::span<const float> samples);
    // Runs one 16 kHz chunk through the session.
    util::Result<void> process_chunk(std::span<const float> chunk);
    // Returns every queued segment plus the utterance still open, if any.
    util::Result<std::vector<SpeechSegment>> flush();

private:
    ContinuousVadProcessor(VadSession session, uint32_t input_sample_rate);
    std::vector<SpeechSegment> take_completed();

    VadSession vad_session_;
    std::vector<float> pending_samples_;
    std::deque<SpeechSegment> completed_segments_;
    uint64_t samples_processed_ = 0;
    uint64_t segment_start_ms_ = 0;
    uint32_t input_sample_rate_;
    bool in_speech_ = false;
    bool start_logged_ = false;
};

}  // namespace tavelo::speech_pipeline::vad
