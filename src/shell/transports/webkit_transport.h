#pragma once

#include "shell/asset_server.h"
#include "shell/transports/call_router.h"

#include <functional>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// The desktop window `main`: WebKitGTK on the tavelo:// scheme. Pages call through the script message
// handler "tavelo", accepted only from our own scheme; replies and events are evaluated as script.
// `on_ready` runs once on the main loop after the window exists (the setup hook).
//
// Closing the window while `recording_runs` asks first, then keeps the window until `finish_recording`
// (blocking, run off the main thread) has stopped and saved the recording; without one it closes at once.
struct WindowCloseGuard {
    std::function<bool()> recording_runs;
    std::function<void()> finish_recording;
};
int run_webkit(core::AppHandle& app, CallRouter& router, const AssetServer& assets,
               std::function<void()> on_ready, WindowCloseGuard close_guard = {});

}  // namespace tavelo::shell
