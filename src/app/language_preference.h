#pragma once

#include <optional>
#include <string>

namespace tavelo::app {

// LANGUAGE_PREFERENCE: the transcription language, "ru" at every launch, in memory only.
std::string get_language_preference_value();
void set_language_preference_value(std::string language);

// For the transcription code: a copy of the current preference, read before each transcription.
std::optional<std::string> get_language_preference_internal();

}  // namespace tavelo::app
