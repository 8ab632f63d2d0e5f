/*
 * Holds the process-wide engine and models directory in two slots, each a function-local static
 * that is built on first use and so independent of the start-up order of other globals. The
 * directory has to be set before parakeet_init(), which reads it at the moment it creates the
 * engine. Callers of current_engine() share ownership of the engine.
 */
#include "parakeet_engine/engine_slot.h"

#include "parakeet_engine/parakeet_engine.h"
#include "util/locked_slot.h"

using tavelo::util::LockedSlot;
using tavelo::util::Result;

namespace tavelo::parakeet_engine::commands {
namespace {

LockedSlot<std::shared_ptr<ParakeetEngine>>& PARAKEET_ENGINE() {
    static LockedSlot<std::shared_ptr<ParakeetEngine>> slot;
    return slot;
}

LockedSlot<std::optional<std::filesystem::path>>& MODELS_DIR() {
    static LockedSlot<std::optional<std::filesystem::path>> slot;
    return slot;
}

}  // namespace

void set_models_directory(std::filesystem::path dir) { MODELS_DIR().set_if_empty(std::move(dir)); }

std::optional<std::filesystem::path> get_models_directory() { return MODELS_DIR().get(); }

std::shared_ptr<ParakeetEngine> current_engine() { return PARAKEET_ENGINE().get(); }

Result<void> parakeet_init() {
    return PARAKEET_ENGINE().fill_once(
        [] { return ParakeetEngine::new_with_models_dir(get_models_directory()); },
        "Failed to initialize Parakeet engine: ");
}

}  // namespace tavelo::parakeet_engine::commands
