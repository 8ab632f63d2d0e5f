#pragma once

// A test aid (test hooks on only): `__test_hold_stop {hold}` keeps the staged stop of a recording started
// afterwards in its transcription stage until `{hold: false}`, so a test sees the pages while a stop takes
// long, as it does behind a long transcription queue. Transcription itself goes on meanwhile.

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_stop_hold(shell::CallRouter& router);

}  // namespace tavelo::app
