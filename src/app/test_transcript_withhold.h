#pragma once

// A test aid (test hooks on only): after `__test_withhold_transcripts {withhold: true}` the segments a
// recording started afterwards transcribes are announced to the pages as always but never reach its
// saver, so its files are what a kill leaves before their transcription ended: the audio of those words
// kept, no transcript of them.

namespace tavelo::shell {
class CallRouter;
}  // namespace tavelo::shell

namespace tavelo::app {

void install_test_transcript_withhold(shell::CallRouter& router);

}  // namespace tavelo::app
