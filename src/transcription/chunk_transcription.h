#pragma once

#include "audio/audio_chunk.h"
#include "transcription/transcription_engine.h"
#include "transcription/transcription_provider.h"
#include "util/json.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {

inline constexpr std::uint32_t kEngineSampleRateHz = 16000;

// One speech segment to text with the recording's engine: brought to 16 kHz, trimmed. An engine
// failure is reported to the pages ("transcription-error") before it is returned.
ChunkOutcome transcribe_chunk_with_provider(const TranscriptionEngine& engine, audio::AudioChunk chunk,
                                            core::AppHandle& app);

// The payload of "transcription-error" for a failed chunk.
util::Json chunk_error_payload(const TranscriptionError& error);

}  // namespace tavelo::transcription
