#include "whisper_engine/engine_slot.h"

#include "whisper_engine/whisper_engine.h"

#include <mutex>

namespace tavelo::whisper_engine::commands {
namespace {

struct EngineSlot {
    std::mutex mutex;
    std::shared_ptr<WhisperEngine> engine;
};
EngineSlot& WHISPER_ENGINE() {
    static EngineSlot slot;
    return slot;
}

struct ModelsDirSlot {
    std::mutex mutex;
    std::optional<std::filesystem::path> dir;
};
ModelsDirSlot& MODELS_DIR() {
    static ModelsDirSlot slot;
    return slot;
}

struct LanguageSlot {
    std::mutex mutex;
    LanguagePreferenceReader reader;
};
LanguageSlot& language_slot() {
    static LanguageSlot slot;
    return slot;
}

}  // namespace

void set_models_directory(std::filesystem::path dir) {
    auto& slot = MODELS_DIR();
    std::lock_guard lock(slot.mutex);
    if (!slot.dir) slot.dir = std::move(dir);
}

std::optional<std::filesystem::path> get_models_directory() {
    auto& slot = MODELS_DIR();
    std::lock_guard lock(slot.mutex);
    return slot.dir;
}

std::shared_ptr<WhisperEngine> current_engine() {
    auto& slot = WHISPER_ENGINE();
    std::lock_guard lock(slot.mutex);
    return slot.engine;
}

Result<void> whisper_init() {
    auto& slot = WHISPER_ENGINE();
    std::lock_guard lock(slot.mutex);
    if (slot.engine) return ok_result();
    auto engine = WhisperEngine::new_with_models_dir(get_models_directory());
    if (!engine) return make_error("Failed to initialize whisper engine: " + engine.error());
    slot.engine = std::move(engine).value();
    return ok_result();
}

void set_language_preference_reader(LanguagePreferenceReader reader) {
    auto& slot = language_slot();
    std::lock_guard lock(slot.mutex);
    slot.reader = std::move(reader);
}

std::optional<std::string> language_preference() {
    LanguagePreferenceReader reader;
    {
        auto& slot = language_slot();
        std::lock_guard lock(slot.mutex);
        reader = slot.reader;
    }
    if (!reader) return std::string("ru");
    return reader();
}

}  // namespace tavelo::whisper_engine::commands
