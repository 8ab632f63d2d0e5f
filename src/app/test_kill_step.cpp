/*
 * Chains onto the recording hooks so that each saver's options carry a callback which kills the
 * process at one named file step.
 */
#include "app/test_kill_step.h"

#include "recording/recording_hooks.h"
#include "shell/transports/call_router.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace tavelo::app {

void install_test_kill_step(const shell::CallRouter& router) {
    const char* named = std::getenv("TAVELO_TEST_KILL_AFTER");
    if (!router.test_hooks() || !named || !*named) return;
    auto hooks = recording::recording_hooks();
    // The old hook is captured before the assignment replaces it, so the new one extends it.
    hooks.saver_options = [options = hooks.saver_options, step = std::string(named)] {
        auto saver = options ? options() : meeting_files::RecordingSaverOptions{};
        saver.incremental.file_step = [step](std::string_view reached) {
            // SIGKILL cannot be caught, so no destructor or buffer flush runs.
            if (reached == step) std::raise(SIGKILL);
        };
        return saver;
    };
    recording::set_recording_hooks(std::move(hooks));
}

}  // namespace tavelo::app
