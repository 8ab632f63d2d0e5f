/*
 * Tests the parsing of memory and processor texts, and the monitor that turns such readings into
 * usage percentages, go or no-go verdicts and worker counts. Apart from the parser test and one
 * hand-built status, each case describes a machine, loads it into a fake source and refreshes a
 * monitor once before querying it. Expected values are exact, down to the warning texts and JSON,
 * so a change in limits, rounding or wording shows up here.
 */
#include "whisper_engine/parallel/system_monitor.h"
#include "fake_proc.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavelo::whisper_engine {
namespace {

using testing::FakeProc;

struct Machine {
    std::uint64_t total_kib;
    std::uint64_t available_kib;
    std::size_t cpus;
    std::uint64_t busy_percent;
};

// Returns the fake along with the monitor so that a test can alter the source after the first
// reading. The refresh check is an EXPECT because ASSERT macros cannot be used in a function that
// returns a value.
std::pair<std::shared_ptr<FakeProc>, std::shared_ptr<SystemMonitor>> monitor_on(const Machine& m) {
    auto proc = std::make_shared<FakeProc>();
    proc->set_memory(m.total_kib, m.available_kib);
    proc->set_cpus(m.cpus, m.busy_percent);
    auto monitor = std::make_shared<SystemMonitor>(proc);
    EXPECT_TRUE(monitor->refresh_system_info());
    return {proc, monitor};
}

TEST(ProcTexts, ParsesMemoryAndProcessorLines) {
    auto memory = platform::parse_meminfo("MemTotal: 2048 kB\nMemAvailable:   512 kB\n");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total_bytes, 2048u * 1024);
    EXPECT_EQ(memory->available_bytes, 512u * 1024);
    EXPECT_EQ(platform::parse_meminfo("MemTotal: 2048 kB\n").error(), "MemAvailable missing in meminfo");

    // The aggregate line is skipped; iowait counts as idle, guest time is already in user time.
    auto cpus = platform::parse_proc_stat("cpu 9 9 9 9\ncpu0 10 0 5 80 5 0 0 0 7 0\ncpu1 1 1 1 1\nintr 5\n");
    ASSERT_TRUE(cpus);
    ASSERT_EQ(cpus->size(), 2u);
    // 10 + 0 + 5 + 80 + 5 = 100; the 7 in the guest column is not added again. Taking off 80 idle
    // and 5 iowait leaves 15 busy.
    EXPECT_EQ((*cpus)[0].total, 100u);
    EXPECT_EQ((*cpus)[0].busy, 15u);
    EXPECT_EQ(platform::parse_proc_stat("intr 5\n").error(), "No processor lines in stat");
}

TEST(SystemMonitor, ReadingFromProcTexts) {
    auto [proc, monitor] = monitor_on({1000, 250, 4, 90});
    auto r = monitor->get_current_resources();
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->memory_used_percent, 75.0f);
    EXPECT_FLOAT_EQ(r->cpu_usage_percent, 90.0f);
    EXPECT_EQ(r->cpu_cores, 4u);
    EXPECT_FALSE(r->cpu_temperature_celsius);
    // 1000 KiB is less than one MiB, so both memory sizes come out as 0, and the absent
    // temperature becomes null.
    EXPECT_EQ(to_json(*r).dump(),
              R"({"available_memory_mb":0,"cpu_cores":4,"cpu_temperature_celsius":null,)"
              R"("cpu_usage_percent":90.0,"memory_used_percent":75.0,"total_memory_mb":0})");
}

TEST(SystemMonitor, VerdictsAndPrimaryConstraint) {
    struct Case {
        Machine machine;
        bool can_proceed, memory_ok, cpu_ok;
        std::vector<std::string> warnings;
        std::optional<std::string> primary;
    };
    // Both limits are exclusive: a processor load of 80 passes and 81 fails. When both are
    // exceeded, the memory warning comes first and memory is the primary constraint.
    const Case cases[] = {
        // 700 of 1000 KiB used is exactly 70.0 %: at the limit passes.
        {{1000, 300, 8, 10}, true, true, true, {}, std::nullopt},
        {{1000, 299, 8, 10},
         false,
         false,
         true,
         {"Memory usage too high: 70.1% > 70.0%"},
         "Memory usage too high"},
        {{1000, 250, 8, 90},
         false,
         false,
         false,
         {"Memory usage too high: 75.0% > 70.0%", "CPU usage too high: 90.0% > 80.0%"},
         "Memory usage too high"},
        {{1000, 900, 8, 80}, true, true, true, {}, std::nullopt},
        {{1000, 900, 8, 81}, false, true, false, {"CPU usage too high: 81.0% > 80.0%"}, "CPU usage too high"},
    };
    for (const auto& c : cases) {
        auto [proc, monitor] = monitor_on(c.machine);
        auto status = monitor->check_resource_constraints();
        ASSERT_TRUE(status);
        SCOPED_TRACE(to_json(*status).dump());
        EXPECT_EQ(status->can_proceed, c.can_proceed);
        EXPECT_EQ(status->memory_ok, c.memory_ok);
        EXPECT_EQ(status->cpu_ok, c.cpu_ok);
        EXPECT_TRUE(status->temperature_ok);
        EXPECT_EQ(status->warnings, c.warnings);
        EXPECT_EQ(status->get_primary_constraint(), c.primary);
    }
    // Only the flags are set here, so the primary constraint must come from them and not from the
    // warnings, which stay empty.
    ResourceStatus hot;
    hot.temperature_ok = hot.cpu_ok = false;
    EXPECT_EQ(hot.get_primary_constraint(), "CPU temperature too high");  // ranks above processor use
    EXPECT_EQ(to_json(hot).dump(),
              R"({"can_proceed":true,"cpu_ok":false,"memory_ok":true,"temperature_ok":false,"warnings":[]})");
}

TEST(SystemMonitor, SafeWorkerCounts) {
    constexpr std::uint64_t kMib = 1024;  // KiB
    struct Case {
        std::uint64_t available_mib;
        std::size_t cpus;
        std::size_t expected;
    };
    // With 8 processors the count grows with available memory: 600 MiB gives 1, 2000 gives 2 and
    // 2200 gives 3. With 20000 MiB, 2 processors hold it to 2, while 16 allow 4. No available
    // memory still gives one worker.
    const Case cases[] = {{600, 8, 1}, {2000, 8, 2}, {20000, 2, 2}, {20000, 16, 4}, {2200, 8, 3}, {0, 8, 1}};
    for (const auto& c : cases) {
        auto [proc, monitor] = monitor_on({64000 * kMib, c.available_mib * kMib, c.cpus, 0});
        auto count = monitor->calculate_safe_worker_count();
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, c.expected) << c.available_mib << " MiB, " << c.cpus << " processors";
    }
}

TEST(SystemMonitor, RefreshFailureKeepsTheLastReading) {
    auto [proc, monitor] = monitor_on({1000, 500, 2, 10});
    // Set only after the helper's successful refresh, so there is an earlier reading to keep: 500
    // of 1000 KiB used, or 50 %.
    proc->set_failing(true);
    EXPECT_EQ(monitor->refresh_system_info().error(), "Failed to read /proc/meminfo: Permission denied");
    auto r = monitor->get_current_resources();
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->memory_used_percent, 50.0f);
}

}  // namespace
}  // namespace tavelo::whisper_engine
