#pragma once

#include <chrono>
#include <cstdint>

namespace tavelo::speech_pipeline::vad {

// Configuration of a Silero voice-activity session.
struct VadSettings {
    std::chrono::nanoseconds pre_roll{0};     // audio kept before an utterance's first speech window
    std::chrono::nanoseconds post_roll{0};    // audio kept after the start of the silence that ends it
    std::chrono::nanoseconds redemption{0};   // an utterance ends when silence lasts longer than this
    std::chrono::nanoseconds min_speech{0};   // a candidate is confirmed once it lasts longer than this
    std::chrono::nanoseconds max_segment{0};  // speech without a pause is cut into segments of at most this;
                                              // 0: an utterance is one segment however long
    uint64_t sample_rate = 16000;             // Hz; 8000 or 16000
    float speech_threshold = 0.5f;            // above: opens a candidate
    float silence_threshold = 0.35f;          // below: a silent window
};

}  // namespace tavelo::speech_pipeline::vad
