#pragma once

#include "whisper_engine/parallel/parallel_processor.h"

#include <functional>
#include <memory>
#include <shared_mutex>

namespace tavelo::whisper_engine {

class SystemMonitor;

// One per process, handed to the commands as managed state. Commands that start or stop a run hold the
// slot's write lock for their whole work; pause, resume and status hold its read lock.
class ParallelProcessorState {
public:
    using SeamsProvider = std::function<ProcessorSeams()>;

    // The kernel's /proc and the configured models folder.
    ParallelProcessorState();
    ParallelProcessorState(std::shared_ptr<SystemMonitor> monitor, SeamsProvider seams);
    ~ParallelProcessorState();

    const std::shared_ptr<SystemMonitor>& system_monitor() const { return monitor_; }
    ProcessorSeams seams_for_new_processor() const { return seams_(); }

    std::shared_mutex slot_mutex;
    std::unique_ptr<ParallelProcessor> processor;  // empty until the first initialisation

private:
    std::shared_ptr<SystemMonitor> monitor_;
    SeamsProvider seams_;
};

}  // namespace tavelo::whisper_engine
