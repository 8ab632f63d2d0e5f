// The pieces every transport shares, used from many threads at once (run under ThreadSanitizer too).
#include "core/commands/invocation.h"
#include "core/event_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using tavelo::core::EventBus;
using tavelo::core::EventSink;
using tavelo::core::ReplyChannel;
using tavelo::util::Json;

namespace tavelo {
namespace {

// The counter is atomic because several emitting threads may be inside deliver at once.
class CountingSink final : public EventSink {
public:
    void deliver(std::string_view, const Json&) override { ++delivered; }
    std::atomic<int> delivered{0};
};

// The steady sink and listener are registered before any thread starts and stay until the join, so
// they must hear every event, whatever the coming and going page does to the bus's lists
// meanwhile.
TEST(SharedByTransports, EventsFromManyThreadsWhileSinksAndListenersComeAndGo) {
    EventBus bus;
    auto steady = std::make_shared<CountingSink>();
    bus.add_sink(steady);
    std::atomic<int> heard{0};
    int listener = bus.add_listener([&](std::string_view, const Json&) { ++heard; });
    constexpr int kThreads = 6, kEvents = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&bus] {
            for (int i = 0; i < kEvents; ++i) bus.emit("tick", i);
        });
    // A page that opens and closes while events flow.
    threads.emplace_back([&bus] {
        for (int i = 0; i < 500; ++i) {
            auto page = std::make_shared<CountingSink>();
            bus.add_sink(page);
            int id = bus.add_listener([](std::string_view, const Json&) {});
            bus.remove_listener(id);
            bus.remove_sink(page);
        }
    });
    for (auto& thread : threads) thread.join();
    bus.remove_listener(listener);
    // 6 threads times 2000 events gives 12000. The counts are read straight after the join, so an
    // emit must have delivered by the time it returns.
    EXPECT_EQ(steady->delivered, kThreads * kEvents);
    EXPECT_EQ(heard, kThreads * kEvents);
}

TEST(SharedByTransports, AReplyAnsweredFromSeveralThreadsGoesOutOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> sent{0};
        // Each thread below gets its own copy of the channel, so the copies must share the record
        // of having been answered. Threads 1 and 3 resolve, 0 and 2 reject; whichever comes first
        // wins and the other three are dropped.
        ReplyChannel reply([&sent](bool, Json) { ++sent; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([reply, t] { t % 2 ? reply.resolve(t) : reply.reject("failed"); });
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(sent, 1);
    }
}

}  // namespace
}  // namespace tavelo
