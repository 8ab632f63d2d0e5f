/*
 * Plays the part of the kernel's memory and CPU statistics for tests that need a machine of a
 * chosen size and load. A test sets the figures, and the next reading, often from another thread,
 * turns them into text in the format of /proc; one mutex guards both sides. Memory is reported as
 * last set, whereas CPU counters grow with each reading, so a load shows only in the difference
 * between two readings.
 */
#pragma once

#include "platform/system_info.h"

#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace tavelo::whisper_engine::testing {

// Scripted /proc texts: memory in KiB, and processors whose counters advance 100 ticks per reading, of
// which `busy_percent` are busy.
class FakeProc final : public platform::ProcTextSource {
public:
    void set_memory(std::uint64_t total_kib, std::uint64_t available_kib) {
        std::lock_guard lock(mutex_);
        total_kib_ = total_kib;
        available_kib_ = available_kib;
    }
    // The percentage must not exceed 100, since stat() subtracts it from 100 in unsigned
    // arithmetic.
    void set_cpus(std::size_t count, std::uint64_t busy_percent) {
        std::lock_guard lock(mutex_);
        cpus_ = count;
        busy_percent_ = busy_percent;
    }
    void set_failing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    // An idle machine with plenty of memory and eight processors.
    void set_idle() {
        // The setters take the mutex themselves and it is not recursive, so it must not be held
        // here.
        set_memory(16 * 1024 * 1024, 12 * 1024 * 1024);
        set_cpus(8, 5);
    }

    util::Result<std::string> meminfo() override {
        std::lock_guard lock(mutex_);
        if (failing_) return util::make_error("Failed to read /proc/meminfo: Permission denied");
        return fmt::format(
            "MemTotal:       {} kB\nMemFree:         1000 kB\nMemAvailable:   {} kB\nBuffers: 1 kB\n",
            total_kib_, available_kib_);
    }
    util::Result<std::string> stat() override {
        std::lock_guard lock(mutex_);
        if (failing_) return util::make_error("Failed to read /proc/stat: Permission denied");
        ++readings_;
        // With 5% busy, the first reading shows 1005 busy and 1095 idle ticks per processor, the
        // second 1010 and 1190: 5 of 100 in between.
        busy_ticks_ += busy_percent_;
        idle_ticks_ += 100 - busy_percent_;
        std::string text =
            fmt::format("cpu  {} 0 0 {} 0 0 0 0 0 0\n", busy_ticks_ * cpus_, idle_ticks_ * cpus_);
        for (std::size_t i = 0; i < cpus_; ++i)
            text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0 0 0\n", i, busy_ticks_, idle_ticks_);
        return text + "intr 1 2 3\nctxt 5\n";
    }

private:
    std::mutex mutex_;
    std::uint64_t total_kib_ = 16 * 1024 * 1024;
    std::uint64_t available_kib_ = 12 * 1024 * 1024;
    std::size_t cpus_ = 8;
    std::uint64_t busy_percent_ = 5;
    std::uint64_t busy_ticks_ = 1000;
    std::uint64_t idle_ticks_ = 1000;
    std::uint64_t readings_ = 0;
    bool failing_ = false;
};

}  // namespace tavelo::whisper_engine::testing
