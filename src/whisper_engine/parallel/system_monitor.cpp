/*
 * Measures memory and processor load and turns it into a verdict and a worker count. A refresh
 * replaces the snapshot under the exclusive lock. Checking and counting both go through
 * get_current_resources, which copies the numbers out under the shared lock. judge_resources and
 * safe_worker_count then work on that copy with the lock released, so they can also be called on a
 * made-up reading.
 */
#include "whisper_engine/parallel/system_monitor.h"

#include "core/logging/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::system_monitor";
constexpr auto kCpuMeasureWindow = std::chrono::milliseconds(200);
constexpr std::size_t kMaxWorkers = 4;

std::string debug_temperature(const std::optional<float>& celsius) {
    return celsius ? fmt::format("Some({})", *celsius) : std::string("None");
}
}  // namespace

// Names one constraint even when several are violated. With processor use at 90% and temperature
// at 90°C it names the temperature, although the warnings list the processor first.
std::optional<std::string> ResourceStatus::get_primary_constraint() const {
    if (!memory_ok) return "Memory usage too high";
    if (!temperature_ok) return "CPU temperature too high";
    if (!cpu_ok) return "CPU usage too high";
    return std::nullopt;
}

Json to_json(const SystemResources& r) {
    Json out = Json::object();
    out["available_memory_mb"] = r.available_memory_mb;
    out["cpu_cores"] = r.cpu_cores;
    // An absent temperature is sent as null, so the key is present in either case.
    out["cpu_temperature_celsius"] =
        r.cpu_temperature_celsius ? Json(static_cast<double>(*r.cpu_temperature_celsius)) : Json(nullptr);
    out["cpu_usage_percent"] = static_cast<double>(r.cpu_usage_percent);
    out["memory_used_percent"] = static_cast<double>(r.memory_used_percent);
    out["total_memory_mb"] = r.total_memory_mb;
    return out;
}

Json to_json(const ResourceStatus& s) {
    Json out = Json::object();
    out["can_proceed"] = s.can_proceed;
    out["cpu_ok"] = s.cpu_ok;
    out["memory_ok"] = s.memory_ok;
    out["temperature_ok"] = s.temperature_ok;
    out["warnings"] = s.warnings;
    return out;
}

// A failed first reading is logged but does not stop construction; a later refresh_system_info can
// still fill the snapshot.
SystemMonitor::SystemMonitor(std::shared_ptr<platform::ProcTextSource> source) : info_(std::move(source)) {
    LOG_INFO("Initializing system monitor");
    auto first = info_.refresh_all();
    if (!first) LOG_WARN("First system reading failed: {}", first.error());
}

Result<void> SystemMonitor::refresh_system_info() {
    std::unique_lock lock(mutex_);
    auto all = info_.refresh_all();
    if (!all) return all;
    // Processor use is worked out between two readings, so the second needs some time to have
    // passed. The exclusive lock stays held during the pause, and readers wait it out instead of
    // seeing a half-finished refresh.
    std::this_thread::sleep_for(kCpuMeasureWindow);
    return info_.refresh_cpu();
}

Result<SystemResources> SystemMonitor::get_current_resources() const {
    std::shared_lock lock(mutex_);
    SystemResources r;
    const std::uint64_t total = info_.total_memory_bytes();
    const std::uint64_t used = info_.used_memory_bytes();
    r.memory_used_percent = static_cast<float>(used) / static_cast<float>(total) * 100.0f;
    const auto cpus = info_.cpu_usage_percent();
    float sum = 0.0f;
    for (float use : cpus) sum += use;
    // The mean over all processors: with four of them, one at 100% and three idle give 25%, well
    // under the limit.
    r.cpu_usage_percent = sum / static_cast<float>(cpus.size());
    // Shifting by 20 bits divides bytes by 1048576 and drops the remainder.
    r.available_memory_mb = (total - used) >> 20;
    r.total_memory_mb = total >> 20;
    r.cpu_cores = cpus.size();
    LOG_DEBUG("Current resources: Memory: {:.1f}%, CPU: {:.1f}%, Temp: {}°C", r.memory_used_percent,
              r.cpu_usage_percent, debug_temperature(r.cpu_temperature_celsius));
    return r;
}

// The three checks are independent, so one reading can collect up to three warnings, and one
// violation is enough to clear can_proceed. Messages round to one decimal: 70.04% is over the
// limit but prints as "70.0% > 70.0%".
ResourceStatus judge_resources(const SystemResources& r) {
    ResourceStatus s;
    // Strict comparisons: a value at its limit passes, and so does a value that is not a number.
    if (r.memory_used_percent > SystemMonitor::kMaxMemoryUsagePercent) {
        s.memory_ok = s.can_proceed = false;
        s.warnings.push_back(fmt::format("Memory usage too high: {:.1f}% > {:.1f}%", r.memory_used_percent,
                                         SystemMonitor::kMaxMemoryUsagePercent));
        LOG_WARN("Memory constraint violated: {:.1f}%", r.memory_used_percent);
    }
    if (r.cpu_usage_percent > SystemMonitor::kMaxCpuUsagePercent) {
        s.cpu_ok = s.can_proceed = false;
        s.warnings.push_back(fmt::format("CPU usage too high: {:.1f}% > {:.1f}%", r.cpu_usage_percent,
                                         SystemMonitor::kMaxCpuUsagePercent));
        LOG_WARN("CPU constraint violated: {:.1f}%", r.cpu_usage_percent);
    }
    if (r.cpu_temperature_celsius && *r.cpu_temperature_celsius > SystemMonitor::kMaxCpuTemperatureCelsius) {
        s.temperature_ok = s.can_proceed = false;
        s.warnings.push_back(fmt::format("CPU temperature too high: {:.1f}°C > {:.1f}°C",
                                         *r.cpu_temperature_celsius,
                                         SystemMonitor::kMaxCpuTemperatureCelsius));
        LOG_WARN("Temperature constraint violated: {:.1f}°C", *r.cpu_temperature_celsius);
    }
    return s;
}

std::size_t safe_worker_count(const SystemResources& r) {
    // Workers may use 70% of the memory that is still available, at 512 MB each: 2048 MB gives 0.7
    // * 2048 / 512 = 2.8, cut to 2 below.
    const float by_memory = SystemMonitor::kMaxMemoryUsagePercent / 100.0f *
                            static_cast<float>(r.available_memory_mb) /
                            static_cast<float>(SystemMonitor::kMemoryPerWorkerMb);
    // Not-a-number is caught before the cast, because converting it to an integer is undefined.
    const std::size_t memory_count =
        (std::isnan(by_memory) || by_memory < 1.0f) ? 0 : static_cast<std::size_t>(by_memory);
    // The smaller of the two counts wins, then the floor of 1 and the cap of 4 apply. A memory
    // count of 11 on 8 cores gives 4; a memory count of 0 still gives 1, so a batch can run slowly
    // rather than not at all.
    const std::size_t safe =
        std::min(std::max<std::size_t>(std::min<std::size_t>(memory_count, r.cpu_cores), 1), kMaxWorkers);
    LOG_INFO("Calculated safe worker count: {} (memory: {}, cpu: {}, capped at 4)", safe, memory_count,
             r.cpu_cores);
    return safe;
}

Result<ResourceStatus> SystemMonitor::check_resource_constraints() const {
    auto reading = get_current_resources();
    if (!reading) return std::move(reading).take_error();
    return judge_resources(*reading);
}

Result<std::size_t> SystemMonitor::calculate_safe_worker_count() const {
    auto reading = get_current_resources();
    if (!reading) return std::move(reading).take_error();
    return safe_worker_count(*reading);
}

}  // namespace tavelo::whisper_engine
