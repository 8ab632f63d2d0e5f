#include "shell/transports/gtk_main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavelo::shell {
namespace {

// Tasks posted from worker threads touch GTK and WebKit objects: they must run on the thread that runs the
// loop, even at the moments between two iterations when a worker could take the loop's context itself.
TEST(GtkMainLoop, TasksPostedFromWorkersRunOnTheLoopThread) {
    GtkMainLoop loop;
    const auto loop_thread = std::this_thread::get_id();
    constexpr int kWorkers = 4, kTasks = 2000;
    std::atomic<int> ran{0}, elsewhere{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < kTasks; ++i)
                loop.post([&] {
                    if (std::this_thread::get_id() != loop_thread) ++elsewhere;
                    ++ran;
                });
        });
    while (ran < kWorkers * kTasks) g_main_context_iteration(nullptr, FALSE);
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace tavelo::shell
