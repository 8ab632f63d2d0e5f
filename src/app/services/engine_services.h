#pragma once

// What the shell needs of the two speech engines: the batch transcriber's slot, the models folders
// and the start-up initialisation.

#include "util/result.h"
#include "whisper_engine/parallel/parallel_processor_state.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavelo::app {

// The Whisper batch transcriber's managed object: an empty processor slot and the resource monitor.
using whisper_engine::ParallelProcessorState;

// whisper_engine::commands::MODELS_DIR and whisper_init.
void set_whisper_models_dir(const std::filesystem::path& dir);
util::Result<void> whisper_init();

// parakeet_engine::commands::MODELS_DIR and parakeet_init.
void set_parakeet_models_dir(const std::filesystem::path& dir);
util::Result<void> parakeet_init();

}  // namespace tavelo::app
