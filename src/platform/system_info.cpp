/*
 * Turns the kernel's memory and processor texts into byte totals and per-processor load. A refresh
 * asks the source for a text, parses it and stores figures only when parsing succeeded; an error
 * from either step goes back to the caller. Processor counters are cumulative, so SystemInfo keeps
 * two readings, and cpu_usage_percent works on their difference without reading anything itself.
 */
#include "platform/system_info.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::platform {
namespace {

class KernelProcSource final : public ProcTextSource {
public:
    Result<std::string> meminfo() override { return read_whole("/proc/meminfo"); }
    Result<std::string> stat() override { return read_whole("/proc/stat"); }

private:
    static Result<std::string> read_whole(const char* path) {
        std::ifstream in(path);
        if (!in) return make_error(std::string("Failed to read ") + path + ": " + std::strerror(errno));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The kB figure after "Key:" on its own line, if present.
bool find_kib(const std::string& text, std::string_view key, std::uint64_t& out) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The size test keeps line[key.size()] in range, and the colon keeps a key from matching a
        // longer name that begins with it.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kib = 0;
        if (!(fields >> kib)) return false;
        // A line "MemTotal: 2 kB" gives 2 * 1024 = 2048 bytes.
        out = kib * 1024;
        return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<ProcTextSource> kernel_proc_source() { return std::make_shared<KernelProcSource>(); }

Result<MemoryFigures> parse_meminfo(const std::string& text) {
    MemoryFigures figures;
    if (!find_kib(text, "MemTotal", figures.total_bytes)) return make_error("MemTotal missing in meminfo");
    if (!find_kib(text, "MemAvailable", figures.available_bytes))
        return make_error("MemAvailable missing in meminfo");
    // Keeps the unsigned subtraction in refresh_all from wrapping round.
    if (figures.available_bytes > figures.total_bytes) figures.available_bytes = figures.total_bytes;
    return figures;
}

Result<std::vector<CpuTimes>> parse_proc_stat(const std::string& text) {
    std::vector<CpuTimes> cpus;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The cast is needed because isdigit is undefined for negative char values.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 ||
            !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // user nice system idle iowait irq softirq steal; guest time is already counted in user.
        std::uint64_t values[8] = {};
        int read = 0;
        while (read < 8 && (fields >> values[read])) ++read;
        // Idle is the fourth value, so a line with fewer cannot be split into busy and idle; later
        // counters that are absent count as 0.
        if (read < 4) return make_error("Malformed processor line in stat: " + name);
        CpuTimes times;
        for (int i = 0; i < read; ++i) times.total += values[i];
        // Waiting for I/O counts as idle: values 10 0 5 80 5 give total 100, idle 85 and busy 15.
        const std::uint64_t idle = values[3] + (read > 4 ? values[4] : 0);
        times.busy = times.total - idle;
        cpus.push_back(times);
    }
    if (cpus.empty()) return make_error("No processor lines in stat");
    return cpus;
}

SystemInfo::SystemInfo(std::shared_ptr<ProcTextSource> source) : source_(std::move(source)) {}

Result<void> SystemInfo::refresh_all() {
    auto text = source_->meminfo();
    if (!text) return std::move(text).take_error();
    auto memory = parse_meminfo(*text);
    if (!memory) return std::move(memory).take_error();
    total_memory_bytes_ = memory->total_bytes;
    used_memory_bytes_ = memory->total_bytes - memory->available_bytes;
    return refresh_cpu();
}

Result<void> SystemInfo::refresh_cpu() {
    auto text = source_->stat();
    if (!text) return std::move(text).take_error();
    auto cpus = parse_proc_stat(*text);
    if (!cpus) return std::move(cpus).take_error();
    // The readings shift only after a successful parse, so a failed refresh leaves the last usable
    // pair in place.
    previous_ = std::move(latest_);
    latest_ = std::move(*cpus);
    return ok_result();
}

std::vector<float> SystemInfo::cpu_usage_percent() const {
    std::vector<float> usage(latest_.size(), 0.0f);
    if (previous_.size() != latest_.size()) return usage;  // one reading, or processors came and went
    for (std::size_t i = 0; i < latest_.size(); ++i) {
        // Counters that stood still or ran backwards leave 0, which also avoids a division by zero
        // and an unsigned wrap.
        if (latest_[i].total <= previous_[i].total || latest_[i].busy < previous_[i].busy) continue;
        const double total = double(latest_[i].total - previous_[i].total);
        const double busy = double(latest_[i].busy - previous_[i].busy);
        // Busy going from 15 to 45 while total goes from 100 to 200 gives 30 / 100, so 30 percent.
        usage[i] = static_cast<float>(std::min(100.0, busy / total * 100.0));
    }
    return usage;
}

}  // namespace tavelo::platform
