#include "util/dedicated_thread.h"

#include "util/own_thread.h"

namespace tavelo::util {

DedicatedThread::~DedicatedThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::thread::id DedicatedThread::thread_id() {
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

void DedicatedThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Started before the job is queued: a start that throws leaves no job behind that holds the
        // caller's call, which is gone once the throw has reached the caller.
        if (!thread_.joinable()) thread_ = start_thread(name_, [this] { serve(); });
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DedicatedThread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Every job has a caller waiting for it, so the queue is empty by the time the owner stops it.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();  // a packaged task: what the call throws goes to its caller
        lock.lock();
    }
}

}  // namespace tavelo::util
