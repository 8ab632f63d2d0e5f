#include "app/test_start_hold.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/recording_hooks.h"
#include "shell/transports/call_router.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
// How often the held start looks at its file; the test waits on what the program reports, not on this.
constexpr std::chrono::milliseconds kHoldCheckPeriod{20};
}  // namespace

void install_test_start_hold(const shell::CallRouter& router) {
    const char* path = std::getenv("TAVELO_TEST_HOLD_START");
    if (!router.test_hooks() || !path || !*path) return;
    auto hooks = recording::recording_hooks();
    hooks.validate_transcription_model_ready = [validate = hooks.validate_transcription_model_ready,
                                                file = std::filesystem::path(path)](core::AppHandle& app) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            LOG_INFO("Test hold: the recording start waits while its hold file exists");
            app.emit("test-start-held", nullptr);
            while (std::filesystem::exists(file, ec)) std::this_thread::sleep_for(kHoldCheckPeriod);
            LOG_INFO("Test hold: the recording start goes on");
        }
        return validate(app);
    };
    recording::set_recording_hooks(std::move(hooks));
}

}  // namespace tavelo::app
