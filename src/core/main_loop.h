#pragma once

#include <functional>

namespace tavelo::core {

// The main thread's loop: synchronous commands, tray and window callbacks run here.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Queues `task` to run on the main thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual void run() = 0;
    virtual void quit() = 0;
};

}  // namespace tavelo::core
