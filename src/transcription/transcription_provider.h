#pragma once

#include "transcription/transcription_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavelo::transcription {

// What one chunk's transcription yields: text, an optional confidence and the partial flag.
struct ChunkTranscript {
    std::string text;
    std::optional<float> confidence;
    bool is_partial = false;
};

using ChunkOutcome = std::variant<ChunkTranscript, TranscriptionError>;

// A pluggable transcription back end. The system ships none; every consumer still handles one.
// Calls may block; the transcription task calls them from its own threads.
class TranscriptionProvider {
public:
    virtual ~TranscriptionProvider() = default;
    // Mono 16 kHz samples; the language as the preference holds it.
    virtual ChunkOutcome transcribe(std::vector<float> samples,
                                    const std::optional<std::string>& language) = 0;
    virtual bool is_model_loaded() = 0;
    virtual std::optional<std::string> get_current_model() = 0;
    // The engine label of log lines.
    virtual std::string_view provider_name() const = 0;
};

}  // namespace tavelo::transcription
