#pragma once

// One long-lived thread that runs the calls handed to it, one after another, each caller waiting for its
// own. Inference libraries keep state per calling thread (an OpenMP team, scratch buffers), so calls made
// from whichever pool thread is free would leave one set of it on every such thread; made here, there is
// one set for the thread's life.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace tavelo::util {

class DedicatedThread {
public:
    // `name` (up to 15 bytes) is what the thread is called in a debugger and in /proc.
    explicit DedicatedThread(std::string name) : name_(std::move(name)) {}
    // Waits for the call running, if any; the thread then ends.
    ~DedicatedThread();
    DedicatedThread(const DedicatedThread&) = delete;
    DedicatedThread& operator=(const DedicatedThread&) = delete;

    // Runs `call` on the thread (started on first use) and gives back what it returns or throws. A call
    // made from the thread itself runs at once, so a call may make another.
    template <class Call>
    std::invoke_result_t<Call&> run(Call&& call) {
        using Value = std::invoke_result_t<Call&>;
        if (std::this_thread::get_id() == thread_id()) return call();
        auto task = std::make_shared<std::packaged_task<Value()>>([&call] { return call(); });
        auto done = task->get_future();
        post([task] { (*task)(); });
        return done.get();
    }

private:
    std::thread::id thread_id();
    void post(std::function<void()> job);
    void serve();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavelo::util
