#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace tavelo::speech_pipeline::vad {

// An utterance was confirmed; `start_ms` includes the pre-roll.
struct SpeechStarted {
    uint64_t start_ms = 0;
};

// An utterance ended; `end_ms` includes the post-roll and `samples` holds the
// session audio from `start_ms` to `end_ms`. Speech that reached the longest
// segment is ended at a cut instead, and a SpeechStarted at that same `end_ms`
// follows it at once.
struct SpeechEnded {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    std::vector<float> samples;
};

using VadTransition = std::variant<SpeechStarted, SpeechEnded>;

}  // namespace tavelo::speech_pipeline::vad
