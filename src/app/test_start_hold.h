#pragma once

// A test aid (test hooks on, and TAVELO_TEST_HOLD_START naming a file): while that file exists, a recording
// start waits with its capture open, where a slow model load would keep it, and says so with the event
// `test-start-held`; removing the file lets it go on. A test can end the program during a start this way
// and see the ending wait for it, without racing the start. TAVELO_TEST_HOLD_BEFORE_CLAIM does the same
// one step earlier, before the start claims the recording (the event `test-start-held-before-claim`): an
// ending that begins then refuses the start.

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_start_hold(const shell::CallRouter& router);

}  // namespace tavelo::app
