#pragma once

#include <sys/types.h>

namespace tavelo::testing {

// Presses and releases the right mouse button at (`x`, `y`) of the shown top-level window of process `pid`
// on the display named by DISPLAY, as a person's click (XTest); false when there is no such window.
bool right_click_in_window_of(pid_t pid, int x, int y);

}  // namespace tavelo::testing
