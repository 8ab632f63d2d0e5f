#pragma once

// A test aid (test hooks on only): with TAVELO_TEST_KILL_AFTER naming a file step of a stop or of the
// launch recovery (meeting_files/file_steps.h), the program ends itself with SIGKILL right after that step,
// as a kill or a power cut would end it there.

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_kill_step(const shell::CallRouter& router);

}  // namespace tavelo::app
