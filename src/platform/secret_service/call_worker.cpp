#include "platform/secret_service/call_worker.h"

#include <pthread.h>

#include <utility>

namespace tavelo::platform {

struct SecretCallWorker::Job {
    explicit Job(std::function<void(GCancellable*)> b)
        : body(std::move(b)), cancellable(g_cancellable_new()) {}
    ~Job() { g_object_unref(cancellable); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::function<void(GCancellable*)> body;
    GCancellable* cancellable;
    // Both guarded by the worker's mutex.
    bool ended = false;
    bool abandoned = false;  // the caller gave up: a job still queued is dropped
};

SecretCallWorker::SecretCallWorker(std::chrono::milliseconds bound) : bound_(bound) {
    thread_ = std::thread([this] { loop(); });
}

SecretCallWorker::~SecretCallWorker() {
    std::shared_ptr<Job> running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running = running_;
    }
    if (running) g_cancellable_cancel(running->cancellable);
    queued_.notify_all();
    thread_.join();
}

bool SecretCallWorker::run_job(std::function<void(GCancellable*)> body) {
    auto job = std::make_shared<Job>(std::move(body));
    std::unique_lock lock(mutex_);
    queue_.push_back(job);
    queued_.notify_one();
    if (ended_.wait_for(lock, bound_, [&] { return job->ended; })) return true;
    job->abandoned = true;
    lock.unlock();
    // Outside the lock: the cancel runs the call's own handlers on this thread.
    g_cancellable_cancel(job->cancellable);
    return false;
}

void SecretCallWorker::loop() {
    pthread_setname_np(pthread_self(), "secret-service");
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        if (job->abandoned) continue;
        running_ = job;
        lock.unlock();
        job->body(job->cancellable);
        lock.lock();
        running_.reset();
        job->ended = true;
        ended_.notify_all();
    }
}

}  // namespace tavelo::platform
