// Calls handed to a dedicated thread from many threads all run on that one thread, each caller getting its
// own result or exception back.
#include "util/dedicated_thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tavelo::util {
namespace {

TEST(DedicatedThread, CallsFromManyThreadsRunOnOneThreadAndGiveBackTheirOwnResults) {
    DedicatedThread inference("test");
    constexpr int kCallers = 8;
    constexpr int kCallsEach = 50;
    std::vector<std::thread::id> ran_on(kCallers * kCallsEach);
    std::vector<int> results(kCallers * kCallsEach);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < kCallsEach; ++i) {
                const int slot = c * kCallsEach + i;
                results[slot] = inference.run([&] {
                    ran_on[slot] = std::this_thread::get_id();
                    return slot * 2;
                });
            }
        });
    }
    for (auto& caller : callers) caller.join();
    const std::set<std::thread::id> threads(ran_on.begin(), ran_on.end());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    for (int slot = 0; slot < kCallers * kCallsEach; ++slot) EXPECT_EQ(results[slot], slot * 2);
}

TEST(DedicatedThread, AnExceptionGoesToItsCallerAndTheThreadServesTheNextCall) {
    DedicatedThread inference("test");
    EXPECT_THROW(inference.run([]() -> int { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    EXPECT_EQ(inference.run([] { return 7; }), 7);
}

TEST(DedicatedThread, ACallMadeFromTheThreadItselfRunsAtOnce) {
    DedicatedThread inference("test");
    const auto outer = inference.run([&] {
        const auto inner = inference.run([] { return std::this_thread::get_id(); });
        return inner == std::this_thread::get_id();
    });
    EXPECT_TRUE(outer);
}

// The address space this process maps, in bytes.
rlim_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Fails the first call by leaving no room for the thread's stack, then calls again with the room back; ends
// the process with 0 when the first call was refused and never ran, and the second ran.
[[noreturn]] void call_through_a_refused_start() {
    DedicatedThread inference("test");
    bool first_ran = false;
    auto first = [&first_ran] { return first_ran = true; };  // outlives both calls
    rlimit limits{};
    ::getrlimit(RLIMIT_AS, &limits);
    const rlimit tight{mapped_bytes() + 2 * 1024 * 1024, limits.rlim_max};
    ::setrlimit(RLIMIT_AS, &tight);
    bool refused = false;
    try {
        inference.run(first);
    } catch (const std::system_error&) {
        refused = true;
    }
    ::setrlimit(RLIMIT_AS, &limits);
    const bool second = inference.run([] { return true; });
    std::fprintf(stderr, "refused=%d first_ran=%d second=%d\n", refused, first_ran, second);
    ::_exit(refused && !first_ran && second ? 0 : 1);
}

// A thread that cannot start fails the call that needed it, and no trace of that call is left queued: the
// next call, once a thread can start, runs alone. In a process of its own, started afresh, as the limit is
// the whole process's and a stack kept from an earlier thread would need no room.
TEST(DedicatedThread, AThreadThatCannotStartFailsItsCallAndKeepsNoneOfIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map more address space than a limit can leave";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(call_through_a_refused_start(), testing::ExitedWithCode(0), "refused=1 first_ran=0 second=1");
}

}  // namespace
}  // namespace tavelo::util
