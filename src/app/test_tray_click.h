#pragma once

// A test aid (test hooks on only): `__test_tray_click {id}` runs the tray's handler for a click on the menu
// item `id`, as the desktop's tray does, where a test has no tray host to click in.

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_tray_click(shell::CallRouter& router, core::AppHandle& app);

}  // namespace tavelo::app
