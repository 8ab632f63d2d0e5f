#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::platform {

enum class GpuType : std::uint8_t { None, Metal, Cuda, Vulkan, OpenCL };

// Indexes the per-tier parameter tables of the speech engines.
enum class PerformanceTier : std::uint8_t { Low, Medium, High, Ultra };

// What the speech engines know about the computer; a plain copyable value.
struct HardwareProfile {
    std::uint8_t cpu_cores = 4;
    bool has_gpu_acceleration = false;
    GpuType gpu_type = GpuType::None;
    std::uint8_t memory_gb = 8;
    PerformanceTier performance_tier = PerformanceTier::High;

    // Reads the processors available to this process and `MEMORY_GB`; never fails.
    static HardwareProfile detect_hardware();
};

// The detection rules over their two inputs: the available processor count (nullopt when the system cannot
// tell) and the text of `MEMORY_GB` (nullopt when unset). Memory is configured, not measured.
HardwareProfile build_hardware_profile(std::optional<unsigned> available_cores,
                                       std::optional<std::string_view> memory_gb);

// `MEMORY_GB` as an unsigned 8-bit decimal (digits, optional leading "+"); nullopt when it is not one.
std::optional<std::uint8_t> parse_memory_gb(std::string_view text);

std::string_view gpu_type_name(GpuType type);
std::string_view performance_tier_name(PerformanceTier tier);
// "HardwareProfile { cpu_cores: 8, has_gpu_acceleration: false, ... }"
std::string debug_string(const HardwareProfile& profile);

}  // namespace tavelo::platform
