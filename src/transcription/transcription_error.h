#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tavelo::transcription {

// The error of one chunk's transcription.
struct TranscriptionError {
    struct ModelNotLoaded {};
    struct AudioTooShort {
        std::uint64_t samples = 0;
        std::uint64_t minimum = 0;
    };
    struct EngineFailed {
        std::string message;
    };
    struct UnsupportedLanguage {
        std::string language;
    };

    std::variant<ModelNotLoaded, AudioTooShort, EngineFailed, UnsupportedLanguage> value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
};

// "No transcription model is loaded", "Audio too short: {} samples (minimum {})", …
std::string display_text(const TranscriptionError& error);

inline constexpr std::uint64_t kMinimumChunkSamples = 1600;

}  // namespace tavelo::transcription
