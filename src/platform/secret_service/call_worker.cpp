/*
 * Runs Secret Service calls one after another on a thread of its own, while each caller blocks in
 * run_job within time bounds. One mutex guards the queue, the running job, the stop flag and the
 * jobs' flags; queued_ wakes the worker and changed_ wakes the callers. A caller that gives up
 * cancels its own job, and stop cancels the running one.
 */
#include "platform/secret_service/call_worker.h"

#include "util/own_thread.h"

#include <utility>

namespace tavelo::platform {

// Shared by caller and worker, so it lives until both let go. The body can still be running after
// run_job returned, so it must not refer to the caller's locals.
class SecretCallWorker::Job : public SecretCall {
public:
    Job(std::function<void(SecretCall&)> b, std::mutex& mutex, std::condition_variable& changed)
        : body(std::move(b)), cancellable_(g_cancellable_new()), mutex_(mutex), changed_(changed) {}
    ~Job() override { g_object_unref(cancellable_); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    GCancellable* cancellable() const override { return cancellable_; }
    // Called from the body, which loop runs without the mutex; holding it there would deadlock.
    void prompt_opened() override {
        std::lock_guard lock(mutex_);
        prompting = true;
        changed_.notify_all();
    }

    std::function<void(SecretCall&)> body;
    // Guarded by the worker's mutex.
    bool ended = false;
    bool prompting = false;
    bool abandoned = false;  // the caller gave up: a job still queued is dropped

private:
    GCancellable* cancellable_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
};

SecretCallWorker::SecretCallWorker(SecretCallBounds bounds, SecretCallWatch watch)
    : bounds_(bounds), watch_(std::move(watch)) {
    thread_ = util::start_thread("secret-service", [this] { loop(); });
}

SecretCallWorker::~SecretCallWorker() {
    stop();
    thread_.join();
}

void SecretCallWorker::stop() {
    std::shared_ptr<Job> running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The copy keeps the cancellable alive once the mutex is free, even if the job ends
        // meanwhile.
        running = running_;
    }
    if (running) g_cancellable_cancel(running->cancellable());
    queued_.notify_all();
    changed_.notify_all();
}

// Time spent in the queue counts towards the answer bound. With bounds of 10 s and 120 s and a
// prompt opened after 4 s, kept runs at 10 s and the cancel comes at 124 s if nobody answers.
SecretCallWorker::Ended SecretCallWorker::run_job(std::function<void(SecretCall&)> body) {
    auto job = std::make_shared<Job>(std::move(body), mutex_, changed_);
    const auto answer_by = std::chrono::steady_clock::now() + bounds_.answer;
    std::unique_lock lock(mutex_);
    queue_.push_back(job);
    queued_.notify_one();
    changed_.wait_until(lock, answer_by, [&] { return job->ended || job->prompting || stopping_; });
    Ended out{job->ended, job->prompting};
    if (job->prompting) {
        // The keyring answered with a prompt: the person at the screen decides, within their own bound.
        const auto person_by = std::chrono::steady_clock::now() + bounds_.person;
        // The listener runs unlocked, so the worker can mark the job ended meanwhile.
        lock.unlock();
        if (watch_.prompt) watch_.prompt(true);
        lock.lock();
        if (!changed_.wait_until(lock, answer_by, [&] { return job->ended || stopping_; })) {
            lock.unlock();
            if (watch_.kept) watch_.kept();
            lock.lock();
            changed_.wait_until(lock, person_by, [&] { return job->ended || stopping_; });
        }
        out.ended = job->ended;
        lock.unlock();
        if (watch_.prompt) watch_.prompt(false);
        lock.lock();
    }
    if (out.ended) return out;
    job->abandoned = true;
    lock.unlock();
    // Outside the lock: the cancel runs the call's own handlers on this thread.
    g_cancellable_cancel(job->cancellable());
    if (watch_.cut) watch_.cut();
    return out;
}

void SecretCallWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        if (job->abandoned) continue;
        running_ = job;
        lock.unlock();
        job->body(*job);
        lock.lock();
        // Cleared under the same lock that sets ended, so a later stop does not cancel a finished
        // job.
        running_.reset();
        job->ended = true;
        changed_.notify_all();
    }
}

}  // namespace tavelo::platform
