// The slots of the two speech engines.
#include "app/services/engine_services.h"

#include "app/language_preference.h"
#include "parakeet_engine/engine_slot.h"
#include "whisper_engine/engine_slot.h"

using tavelo::util::Result;

namespace tavelo::app {

void set_whisper_models_dir(const std::filesystem::path& dir) {
    whisper_engine::commands::set_models_directory(dir);
}

Result<void> whisper_init() {
    // The engine reads the transcription language from the preference this room owns.
    whisper_engine::commands::set_language_preference_reader(get_language_preference_internal);
    return whisper_engine::commands::whisper_init();
}

void set_parakeet_models_dir(const std::filesystem::path& dir) {
    parakeet_engine::commands::set_models_directory(dir);
}

Result<void> parakeet_init() { return parakeet_engine::commands::parakeet_init(); }

}  // namespace tavelo::app
