#pragma once

// Memory and processor use of the machine, read from the kernel's /proc texts through a replaceable source
// so that readings can be scripted.

#include "util/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavelo::platform {

// Where the texts of /proc/meminfo and /proc/stat come from.
class ProcTextSource {
public:
    virtual ~ProcTextSource() = default;
    virtual util::Result<std::string> meminfo() = 0;
    virtual util::Result<std::string> stat() = 0;
};

// The running kernel's files.
std::shared_ptr<ProcTextSource> kernel_proc_source();

// Cumulative time counters of one logical processor, as /proc/stat gives them (clock ticks).
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// The last reading of the machine. Processor use is measured between the two latest processor refreshes;
// before a second refresh it is 0.
class SystemInfo {
public:
    explicit SystemInfo(std::shared_ptr<ProcTextSource> source);

    // Memory and processors.
    util::Result<void> refresh_all();
    util::Result<void> refresh_cpu();

    std::uint64_t total_memory_bytes() const { return total_memory_bytes_; }
    // MemTotal − MemAvailable: what the kernel could not hand to a new program without swapping.
    std::uint64_t used_memory_bytes() const { return used_memory_bytes_; }
    // One entry per logical processor, in percent.
    std::vector<float> cpu_usage_percent() const;

private:
    std::shared_ptr<ProcTextSource> source_;
    std::uint64_t total_memory_bytes_ = 0;
    std::uint64_t used_memory_bytes_ = 0;
    std::vector<CpuTimes> previous_;
    std::vector<CpuTimes> latest_;
};

// Parsers, public for their tests.
struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};
util::Result<MemoryFigures> parse_meminfo(const std::string& text);
// The "cpuN" lines in order; the aggregate "cpu" line is skipped.
util::Result<std::vector<CpuTimes>> parse_proc_stat(const std::string& text);

}  // namespace tavelo::platform
