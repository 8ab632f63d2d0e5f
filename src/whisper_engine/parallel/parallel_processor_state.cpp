/*
 * Builds the shared state from a monitor and a provider of seams; the provider runs again for each
 * call of seams_for_new_processor, not once at construction.
 */
#include "whisper_engine/parallel/parallel_processor_state.h"

#include "whisper_engine/engine_slot.h"
#include "whisper_engine/parallel/system_monitor.h"

namespace tavelo::whisper_engine {

ParallelProcessorState::ParallelProcessorState()
    : ParallelProcessorState(std::make_shared<SystemMonitor>(), [] {
          ProcessorSeams seams;
          // Looked up inside the lambda, so a new processor gets the folder current at that
          // moment.
          seams.models_dir = commands::get_models_directory();
          return seams;
      }) {}

ParallelProcessorState::ParallelProcessorState(std::shared_ptr<SystemMonitor> monitor, SeamsProvider seams)
    : monitor_(std::move(monitor)), seams_(std::move(seams)) {}

ParallelProcessorState::~ParallelProcessorState() = default;

}  // namespace tavelo::whisper_engine
