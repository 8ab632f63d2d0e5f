/*
 * Turns a chunk's transcription error into a readable sentence by visiting its variant with one
 * overload for each alternative.
 */
#include "transcription/transcription_error.h"

#include <fmt/format.h>

namespace tavelo::transcription {

std::string display_text(const TranscriptionError& error) {
    struct Visitor {
        std::string operator()(const TranscriptionError::ModelNotLoaded&) const {
            return "No transcription model is loaded";
        }
        std::string operator()(const TranscriptionError::AudioTooShort& e) const {
            // A chunk of 800 samples against a minimum of 1600 reads "Audio too short: 800 samples
            // (minimum 1600)".
            return fmt::format("Audio too short: {} samples (minimum {})", e.samples, e.minimum);
        }
        std::string operator()(const TranscriptionError::EngineFailed& e) const {
            return fmt::format("Transcription engine failed: {}", e.message);
        }
        std::string operator()(const TranscriptionError::UnsupportedLanguage& e) const {
            return fmt::format("Language '{}' is not supported by this provider", e.language);
        }
    };
    // The visit must cover the whole variant, so adding an alternative without an overload stops
    // the build.
    return std::visit(Visitor{}, error.value);
}

}  // namespace tavelo::transcription
