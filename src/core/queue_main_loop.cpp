/*
 * Runs posted tasks one by one, in posting order, on the thread that calls run(). The mutex guards
 * queue and quit flag; tasks still queued at quit() are not run.
 */
#include "core/queue_main_loop.h"

#include "core/runtime.h"

namespace tavelo::core {

void QueueMainLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void QueueMainLoop::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
        while (!tasks_.empty() && !quit_) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released so the task itself can call post() or quit() without deadlock.
            lock.unlock();
            run_guarded(task);
            lock.lock();
        }
    }
}

void QueueMainLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

}  // namespace tavelo::core
