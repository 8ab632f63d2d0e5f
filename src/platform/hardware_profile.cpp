/*
 * Turns two inputs, the process's CPU affinity and the MEMORY_GB variable, into one profile.
 * detect_hardware gathers both and hands them to build_hardware_profile, which reads no system
 * state itself, so the same inputs yield the same profile. Input that is absent or unusable is
 * replaced by a default rather than reported.
 */
#include "platform/hardware_profile.h"

#include <fmt/format.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace tavelo::platform {
namespace {
constexpr unsigned kMaxCores = 255;
constexpr unsigned kUnknownCores = 4;
constexpr std::uint8_t kDefaultMemoryGb = 8;
constexpr std::uint8_t kUltraMemoryGb = 16;
constexpr unsigned kUltraCores = 8;

// Processors this process may run on (its affinity mask), which is what a thread pool can use.
std::optional<unsigned> available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails where the kernel's mask is larger than cpu_set_t; the profile then assumes
    // kUnknownCores.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<unsigned>(count);
}
}  // namespace

std::optional<std::uint8_t> parse_memory_gb(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value stays below 2560 and cannot wrap: "256" goes 2, 25,
        // 256 and is refused, while "+16" gives 16.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

HardwareProfile build_hardware_profile(std::optional<unsigned> cores,
                                       std::optional<std::string_view> memory_gb) {
    HardwareProfile profile;
    // Clamped before the cast, as 300 processors would otherwise wrap to 44 in eight bits.
    profile.cpu_cores = static_cast<std::uint8_t>(std::min(cores.value_or(kUnknownCores), kMaxCores));
    // Text that does not parse counts like an unset variable.
    profile.memory_gb = memory_gb ? parse_memory_gb(*memory_gb).value_or(kDefaultMemoryGb) : kDefaultMemoryGb;
    // This build runs whisper.cpp on the CPU only.
    profile.has_gpu_acceleration = false;
    profile.gpu_type = GpuType::None;
    // Both limits must be met: 16 GB with 7 cores stays High, and so does a computer without
    // MEMORY_GB, as the default of 8 is below 16.
    profile.performance_tier = (profile.memory_gb >= kUltraMemoryGb && profile.cpu_cores >= kUltraCores)
                                   ? PerformanceTier::Ultra
                                   : PerformanceTier::High;
    return profile;
}

HardwareProfile HardwareProfile::detect_hardware() {
    const char* memory = std::getenv("MEMORY_GB");
    return build_hardware_profile(available_cores(),
                                  memory ? std::optional<std::string_view>(memory) : std::nullopt);
}

std::string_view gpu_type_name(GpuType type) {
    switch (type) {
        case GpuType::None: return "None";
        case GpuType::Metal: return "Metal";
        case GpuType::Cuda: return "Cuda";
        case GpuType::Vulkan: return "Vulkan";
        case GpuType::OpenCL: return "OpenCL";
    }
    // Reached only by a value outside the enumerators.
    return "None";
}

std::string_view performance_tier_name(PerformanceTier tier) {
    switch (tier) {
        case PerformanceTier::Low: return "Low";
        case PerformanceTier::Medium: return "Medium";
        case PerformanceTier::High: return "High";
        case PerformanceTier::Ultra: return "Ultra";
    }
    return "High";
}

std::string debug_string(const HardwareProfile& p) {
    return fmt::format(
        "HardwareProfile {{ cpu_cores: {}, has_gpu_acceleration: {}, gpu_type: {}, memory_gb: {}, "
        "performance_tier: {} }}",
        p.cpu_cores, p.has_gpu_acceleration, gpu_type_name(p.gpu_type), p.memory_gb,
        performance_tier_name(p.performance_tier));
}

}  // namespace tavelo::platform
