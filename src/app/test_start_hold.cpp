/*
 * Makes a recording start pause at one or two points for as long as a named file exists. The paths
 * are read from the environment once, at installation, and captured by the recording hooks; the
 * files themselves are checked anew at each start. A held start emits an event and then polls,
 * blocking the thread that called the hook.
 */
#include "app/test_start_hold.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/recording_hooks.h"
#include "shell/transports/call_router.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
// How often the held start looks at its file; the test waits on what the program reports, not on this.
constexpr std::chrono::milliseconds kHoldCheckPeriod{20};

// An unset variable and an empty one both mean that this hold is off.
std::optional<std::filesystem::path> hold_file(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path || !*path) return std::nullopt;
    return std::filesystem::path(path);
}

// Waits while `file` exists, having said so with `event`.
void hold_while(const std::filesystem::path& file, core::AppHandle& app, const std::string& event) {
    // With an error code, exists() returns false on failure instead of throwing, so a path that
    // cannot be checked ends the hold.
    std::error_code ec;
    // Without the file there is no event either, so receiving the event means the start really was
    // held.
    if (!std::filesystem::exists(file, ec)) return;
    LOG_INFO("Test hold: the recording start waits while its hold file exists ({})", event);
    app.emit(event, nullptr);
    while (std::filesystem::exists(file, ec)) std::this_thread::sleep_for(kHoldCheckPeriod);
    LOG_INFO("Test hold: the recording start goes on");
}

}  // namespace

void install_test_start_hold(const shell::CallRouter& router) {
    if (!router.test_hooks()) return;
    const auto held = hold_file("TAVELO_TEST_HOLD_START");
    const auto before_claim = hold_file("TAVELO_TEST_HOLD_BEFORE_CLAIM");
    if (!held && !before_claim) return;
    // Works on a copy of the current hooks and writes it back at the end, which keeps the hooks
    // not touched here.
    auto hooks = recording::recording_hooks();
    if (held)
        hooks.validate_transcription_model_ready = [validate = hooks.validate_transcription_model_ready,
                                                    file = *held](core::AppHandle& app) {
            // The hold comes before the validation, whose result is passed on unchanged.
            hold_while(file, app, "test-start-held");
            return validate(app);
        };
    if (before_claim)
        hooks.before_start_claim = [file = *before_claim](core::AppHandle& app) {
            hold_while(file, app, "test-start-held-before-claim");
        };
    recording::set_recording_hooks(std::move(hooks));
}

}  // namespace tavelo::app
