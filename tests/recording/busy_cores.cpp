#include "tests/recording/busy_cores.h"

#include <pthread.h>
#include <sched.h>

namespace tavelo::recording::testing {

BusyCores::BusyCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        loops_.emplace_back([this, cpu] {
            // One loop on each core: left to the scheduler, two could share one and leave another free.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (!stop_.load(std::memory_order_relaxed)) {}
        });
    }
}

BusyCores::~BusyCores() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& loop : loops_) loop.join();
}

}  // namespace tavelo::recording::testing
