#pragma once

// Runs Secret Service calls one at a time on a thread of its own, so that no caller waits on the keyring
// longer than the bound. A keyring that never answers (a hung daemon, an unlock prompt nobody sees) costs
// a caller the bound and no more: the call is then cancelled and the caller goes on without it. A call the
// cancel cannot end (GLib starting a session bus by itself) keeps only the worker busy; later callers wait
// their own bound behind it. The program ends without destroying its store (a quick exit), so its end
// never waits on the keyring either.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavelo::platform {

class SecretCallWorker {
public:
    explicit SecretCallWorker(std::chrono::milliseconds bound);
    // Cancels the running call and joins the worker.
    ~SecretCallWorker();
    SecretCallWorker(const SecretCallWorker&) = delete;
    SecretCallWorker& operator=(const SecretCallWorker&) = delete;

    // The call's result, or nullopt when it did not end within the bound. `call` must own what it uses:
    // it may run on after the caller has gone.
    template <class T>
    std::optional<T> run(std::function<T(GCancellable*)> call) {
        auto result = std::make_shared<std::optional<T>>();
        const bool ended = run_job([call = std::move(call), result](GCancellable* c) { *result = call(c); });
        if (!ended) return std::nullopt;
        return std::move(*result);
    }

private:
    struct Job;
    bool run_job(std::function<void(GCancellable*)> body);
    void loop();

    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable ended_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavelo::platform
