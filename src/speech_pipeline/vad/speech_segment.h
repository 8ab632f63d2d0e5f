#pragma once

#include <vector>

namespace tavelo::speech_pipeline::vad {

// One utterance cut out of a recording, mono at 16 kHz. Times are milliseconds
// since the recording's first sample, pre-roll included in `start_ms`.
struct SpeechSegment {
    std::vector<float> samples;
    double start_ms = 0.0;
    double end_ms = 0.0;
    float confidence = 0.0f;  // 0.9 when the session ended it, 0.8 when a flush closed it
};

}  // namespace tavelo::speech_pipeline::vad
