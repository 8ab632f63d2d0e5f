#pragma once

#include <string>
#include <string_view>

namespace tavelo::whisper_engine {

// Empties texts that look like the model's typical hallucinations and removes word and phrase repeats.
// Pure; never fails. `WhisperEngine::clean_repetitive_text` is this function.
std::string clean_repetitive_text(std::string_view text);

}  // namespace tavelo::whisper_engine
