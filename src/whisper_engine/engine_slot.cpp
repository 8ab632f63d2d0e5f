/*
 * Keeps the engine, the models directory and the language reader as process-wide values that other
 * code reaches only through these functions. The start-up code has to set the directory before
 * `whisper_init`, which reads it while it creates the engine.
 */
#include "whisper_engine/engine_slot.h"

#include "util/locked_slot.h"
#include "whisper_engine/whisper_engine.h"

using tavelo::util::LockedSlot;
using tavelo::util::Result;

namespace tavelo::whisper_engine::commands {
namespace {

// A static inside a function is built at the first call, also when threads race for it, so
// start-up code can use the slot without regard to the order of static initialisation.
LockedSlot<std::shared_ptr<WhisperEngine>>& WHISPER_ENGINE() {
    static LockedSlot<std::shared_ptr<WhisperEngine>> slot;
    return slot;
}

LockedSlot<std::optional<std::filesystem::path>>& MODELS_DIR() {
    static LockedSlot<std::optional<std::filesystem::path>> slot;
    return slot;
}

LockedSlot<LanguagePreferenceReader>& language_slot() {
    static LockedSlot<LanguagePreferenceReader> slot;
    return slot;
}

}  // namespace

void set_models_directory(std::filesystem::path dir) { MODELS_DIR().set_if_empty(std::move(dir)); }

std::optional<std::filesystem::path> get_models_directory() { return MODELS_DIR().get(); }

std::shared_ptr<WhisperEngine> current_engine() { return WHISPER_ENGINE().get(); }

Result<void> whisper_init() {
    return WHISPER_ENGINE().fill_once(
        [] { return WhisperEngine::new_with_models_dir(get_models_directory()); },
        "Failed to initialize whisper engine: ");
}

void set_language_preference_reader(LanguagePreferenceReader reader) {
    language_slot().set(std::move(reader));
}

std::optional<std::string> language_preference() {
    const LanguagePreferenceReader reader = language_slot().get();
    // Only a reader that was not installed gives "ru"; an installed one that returns nothing is
    // passed on as no preference.
    if (!reader) return std::string("ru");
    return reader();
}

}  // namespace tavelo::whisper_engine::commands
