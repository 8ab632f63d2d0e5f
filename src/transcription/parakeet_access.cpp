/*
 * Holds one process-wide set of Parakeet hooks behind a mutex and forwards engine lookup and
 * initialization to them, yielding null or an error while the hook is unset.
 */
#include "transcription/parakeet_access.h"

#include <mutex>

namespace tavelo::transcription {
namespace {

std::mutex g_hooks_mutex;
ParakeetHooks g_hooks;

// Returns a copy so that hooks run after the lock is released; a hook that calls
// `set_parakeet_hooks` would otherwise lock the same mutex twice.
ParakeetHooks hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

}  // namespace

void set_parakeet_hooks(ParakeetHooks new_hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(new_hooks);
}

std::shared_ptr<ParakeetEngineAccess> current_parakeet_engine() {
    auto h = hooks();
    return h.current_engine ? h.current_engine() : nullptr;
}

Result<void> parakeet_init() {
    auto h = hooks();
    if (!h.parakeet_init) {
        return make_error(
            "Failed to initialize Parakeet engine: the Parakeet engine is not part of this build");
    }
    return h.parakeet_init();
}

}  // namespace tavelo::transcription
