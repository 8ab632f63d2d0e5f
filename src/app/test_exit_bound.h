#pragma once

// A test aid (test hooks on, and TAVELO_TEST_EXIT_STOP_BOUND_MS set): the time a stop before the program
// ends gives transcription, in place of the usual bound, so a test sees a quit give up on transcription
// without waiting minutes. The usual bound otherwise.

#include <chrono>

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

std::chrono::milliseconds exit_stop_bound(const shell::CallRouter& router);

}  // namespace tavelo::app
