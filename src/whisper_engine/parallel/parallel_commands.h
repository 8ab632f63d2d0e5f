#pragma once

// The batch transcriber's commands and those of its resource monitor, with chunk preparation and the set-up
// self-test.

#include "util/result.h"
#include "whisper_engine/parallel/batch_types.h"
#include "whisper_engine/parallel/parallel_processor_state.h"

#include <optional>
#include <span>
#include <vector>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::whisper_engine {

// Consecutive pieces of `chunk_duration_ms` (30000 when absent); the last may be shorter. A duration that
// gives pieces of no samples is refused.
util::Result<std::vector<parallel_processor::BatchAudioChunk>> prepare_audio_chunks(
    std::span<const float> audio, std::uint32_t sample_rate, std::optional<double> chunk_duration_ms);

void register_parallel_commands(core::CommandRegistry& registry);

}  // namespace tavelo::whisper_engine
