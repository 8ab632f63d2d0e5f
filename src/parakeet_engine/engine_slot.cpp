#include "parakeet_engine/engine_slot.h"

#include "parakeet_engine/parakeet_engine.h"

#include <mutex>

namespace tavelo::parakeet_engine::commands {
namespace {

struct EngineSlot {
    std::mutex mutex;
    std::shared_ptr<ParakeetEngine> engine;
};
EngineSlot& PARAKEET_ENGINE() {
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

std::shared_ptr<ParakeetEngine> current_engine() {
    auto& slot = PARAKEET_ENGINE();
    std::lock_guard lock(slot.mutex);
    return slot.engine;
}

Result<void> parakeet_init() {
    auto& slot = PARAKEET_ENGINE();
    std::lock_guard lock(slot.mutex);
    if (slot.engine) return ok_result();
    auto engine = ParakeetEngine::new_with_models_dir(get_models_directory());
    if (!engine) return make_error("Failed to initialize Parakeet engine: " + engine.error());
    slot.engine = std::move(engine).value();
    return ok_result();
}

}  // namespace tavelo::parakeet_engine::commands
