#pragma once

#include "platform/system_info.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavelo::whisper_engine {

// One reading of the machine.
struct SystemResources {
    float memory_used_percent = 0.0f;
    float cpu_usage_percent = 0.0f;
    std::optional<float> cpu_temperature_celsius;  // no source on this platform: always absent
    std::uint64_t available_memory_mb = 0;
    std::uint64_t total_memory_mb = 0;
    std::uint64_t cpu_cores = 0;
};

// The verdict on one reading.
struct ResourceStatus {
    bool can_proceed = true;
    bool memory_ok = true;
    bool cpu_ok = true;
    bool temperature_ok = true;
    std::vector<std::string> warnings;

    // Memory first, then temperature, then processor.
    std::optional<std::string> get_primary_constraint() const;
};

// Keys in ascending order, as the pages receive them.
util::Json to_json(const SystemResources& resources);
util::Json to_json(const ResourceStatus& status);

// Judges the machine's load for the batch transcriber. Reading, checking and counting work on the last
// snapshot; callers refresh it first whenever they act on the verdict, because a snapshot from start-up
// says nothing about the machine now.
class SystemMonitor {
public:
    static constexpr std::uint64_t kMemoryPerWorkerMb = 512;
    static constexpr float kMaxMemoryUsagePercent = 70.0f;
    static constexpr float kMaxCpuUsagePercent = 80.0f;
    static constexpr float kMaxCpuTemperatureCelsius = 85.0f;

    explicit SystemMonitor(std::shared_ptr<platform::ProcTextSource> source = platform::kernel_proc_source());

    // A full reading, then the processors again after 200 ms, so processor use covers that pause.
    util::Result<void> refresh_system_info();
    util::Result<SystemResources> get_current_resources() const;
    util::Result<ResourceStatus> check_resource_constraints() const;
    // 1 to 4.
    util::Result<std::size_t> calculate_safe_worker_count() const;

private:
    mutable std::shared_mutex mutex_;  // a reading waits for a refresh in progress
    platform::SystemInfo info_;
};

// The verdict and count rules on a given reading; the monitor applies them to its snapshot.
ResourceStatus judge_resources(const SystemResources& resources);
std::size_t safe_worker_count(const SystemResources& resources);

}  // namespace tavelo::whisper_engine
