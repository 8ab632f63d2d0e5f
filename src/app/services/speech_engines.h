#pragma once

// Connects the two on-device engines to transcription's speech-engine interface.

namespace tavelo::app {

// Installs the Whisper and Parakeet adapters under the providers "localWhisper" and "parakeet".
void install_speech_engines();

}  // namespace tavelo::app
