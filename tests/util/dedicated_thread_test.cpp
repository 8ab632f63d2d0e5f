// Calls handed to a dedicated thread from many threads all run on that one thread, each caller getting its
// own result or exception back.
#include "util/dedicated_thread.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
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

}  // namespace
}  // namespace tavelo::util
