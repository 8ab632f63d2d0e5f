#pragma once

// A test aid (test hooks on, and TAVELO_TEST_HOLD_RECOVERY=1): the launch recovery and its import wait for
// `__test_release_recovery` as well as for their start delay, so a test sees the program before them
// without racing that delay.

#include "app/setup_app.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_recovery_hold(shell::CallRouter& router, core::AppHandle& app, StartupServices& services);

}  // namespace tavelo::app
