#pragma once

// SIGTERM, SIGINT and SIGHUP end the program the way Quit does: the main loop ends, then a running
// recording (or one whose start is under way, once that start has ended) is stopped, saved and stored into
// its meeting before the process exits. A second signal changes nothing: the stop under way goes on within
// its bound.

#include <chrono>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

// Once per process, before the main loop runs.
void install_quit_signals(core::AppHandle& app);

// What runs between the end of the main loop and the process's exit; a recording's transcription gets at
// most `bound`.
void finish_before_exit(core::AppHandle& app, std::chrono::milliseconds bound);

}  // namespace tavelo::app
