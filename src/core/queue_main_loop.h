#pragma once

#include "core/main_loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavelo::core {

// A plain task queue on the main thread, for the headless and serve transports.
class QueueMainLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override;
    void run() override;
    void quit() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

}  // namespace tavelo::core
