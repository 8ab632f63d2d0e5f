#pragma once

// Runs Secret Service calls one at a time on a thread of its own, so that no caller waits on the keyring
// longer than it must. A keyring that does not answer (a hung daemon) costs a caller the short bound and no
// more: the call is then cancelled and the caller goes on without it. A keyring that answered with a prompt
// (unlock, or the password of a new keyring) is waiting for a person: that call is kept for the person's
// bound instead. A call the cancel cannot end (GLib starting a session bus by itself) keeps only the worker
// busy; later callers wait their own bound behind it. The program ends without destroying its store (a
// quick exit), so its end never waits on the keyring either.

#include "platform/secret_service/call_bounds.h"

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

// The side of a call its body sees, on the worker.
class SecretCall {
public:
    virtual ~SecretCall() = default;
    virtual GCancellable* cancellable() const = 0;
    // The keyring answered with a prompt: the call now waits on a person. Callable from any thread.
    virtual void prompt_opened() = 0;
};

class SecretCallWorker {
public:
    SecretCallWorker(SecretCallBounds bounds, SecretCallWatch watch);
    // Stops and joins the worker.
    ~SecretCallWorker();
    SecretCallWorker(const SecretCallWorker&) = delete;
    SecretCallWorker& operator=(const SecretCallWorker&) = delete;

    template <class T>
    struct Outcome {
        std::optional<T> value;  // nullopt: cut at a bound
        bool prompted = false;   // a prompt was open (and, when cut, the person's bound ran out)
    };

    // Cancels the running call, drops the queued ones and lets every waiting caller go (cut); later calls
    // are cut at once. For an owner whose own threads wait on calls and must end before the worker.
    void stop();

    // `call` must own what it uses: it may run on after the caller has gone.
    template <class T>
    Outcome<T> run(std::function<T(SecretCall&)> call) {
        auto result = std::make_shared<std::optional<T>>();
        const auto ended = run_job([call = std::move(call), result](SecretCall& c) { *result = call(c); });
        Outcome<T> out;
        out.prompted = ended.prompted;
        if (ended.ended) out.value = std::move(*result);
        return out;
    }

private:
    class Job;
    struct Ended {
        bool ended = false;
        bool prompted = false;
    };
    Ended run_job(std::function<void(SecretCall&)> body);
    void loop();

    const SecretCallBounds bounds_;
    const SecretCallWatch watch_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable changed_;  // a job ended or opened a prompt
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavelo::platform
