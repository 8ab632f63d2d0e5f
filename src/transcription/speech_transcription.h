#pragma once

// Speech to text outside a recording: the audio a recovered recording kept past its last stored segment.
// The engine the stored provider chooses, one segment after another; no page event per segment, since no
// recording page waits for these.

#include "audio/audio_chunk.h"
#include "transcription/transcript_update.h"
#include "util/result.h"

#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

// Each segment (16 kHz, `timestamp` its start on the recording's clock) whose text the engine gives with
// enough confidence, in order; `sequence_id` is left to the caller. An error when the engine cannot be had
// or fails, so the caller can try again later.
util::Result<std::vector<TranscriptUpdate>> transcribe_speech_segments(
    core::AppHandle& app, std::vector<audio::AudioChunk> segments);

}  // namespace tavelo::transcription
