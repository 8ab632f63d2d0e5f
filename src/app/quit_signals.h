#pragma once

// SIGTERM and SIGINT end the program the way Quit does: the main loop ends, then a running recording is
// stopped and saved before the process exits.

namespace tavelo {
class AppHandle;
}

namespace tavelo::app {

// Once per process, before the main loop runs.
void install_quit_signals(AppHandle& app);

// What runs between the end of the main loop and the process's exit.
void finish_before_exit(AppHandle& app);

}  // namespace tavelo::app
