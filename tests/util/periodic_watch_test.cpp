// A watch's looks run on a thread of its own, named and with an alternate signal stack as every long-lived
// thread of the program; a wake brings a look at once, and the stop waits for the look in progress. A look
// that throws is reported and tried again, on the same thread.
#include "util/periodic_watch.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::util {
namespace {
using namespace std::chrono_literals;

TEST(PeriodicWatch, LooksOnANamedThreadWithASignalStackAtEachWakeAndStopsOnce) {
    std::mutex mutex;
    std::condition_variable cv;
    int looks = 0;
    std::string name;
    bool signal_stack = false;
    // Each look waits for a wake (no period), so the count says exactly how many looks there were.
    PeriodicWatch watch("test-watch", std::chrono::hours(1),
                        [&]() -> std::optional<std::chrono::steady_clock::duration> {
                            char thread_name[16] = {};
                            pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
                            stack_t stack{};
                            sigaltstack(nullptr, &stack);
                            std::lock_guard lock(mutex);
                            ++looks;
                            name = thread_name;
                            signal_stack = (stack.ss_flags & SS_DISABLE) == 0;
                            cv.notify_all();
                            return std::nullopt;
                        });
    for (int wakes = 1; wakes <= 3; ++wakes) {
        watch.wake();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return looks >= wakes; }));
    }
    EXPECT_TRUE(watch.stop());
    EXPECT_FALSE(watch.stop());
    std::lock_guard lock(mutex);
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(name, "test-watch");
    EXPECT_TRUE(signal_stack);
}

// Without a report the look that threw is tried again all the same; with one, the report hears what it said.
TEST(PeriodicWatch, ALookThatThrowsOnceIsLookedAtAgain) {
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported);
        std::mutex mutex;
        std::condition_variable cv;
        int looks = 0;
        std::vector<std::string> reports;
        PeriodicWatch::Failure failure{{}, 10ms};
        if (reported)
            failure.report = [&](std::string_view what) {
                std::lock_guard lock(mutex);
                reports.emplace_back(what);
            };
        PeriodicWatch watch(
            "test-watch", 0ms,
            [&]() -> std::optional<std::chrono::steady_clock::duration> {
                std::lock_guard lock(mutex);
                if (++looks == 1) throw std::runtime_error("the stream would not start");
                cv.notify_all();
                return std::nullopt;  // the retry is the only way to a second look
            },
            failure);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return looks >= 2; }));
        }
        EXPECT_TRUE(watch.stop());
        std::lock_guard lock(mutex);
        EXPECT_EQ(looks, 2);
        EXPECT_EQ(reports, reported ? std::vector<std::string>{"the stream would not start"}
                                    : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tavelo::util
