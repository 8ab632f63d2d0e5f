#include "util/periodic_watch.h"

#include "util/own_thread.h"

#include <exception>

namespace tavelo::util {

PeriodicWatch::PeriodicWatch(std::string name, std::chrono::steady_clock::duration first, Look look,
                             Failure failure)
    : look_(std::move(look)), failure_(std::move(failure)) {
    thread_ = start_thread(std::move(name), [this, first] { run(first); });
}

PeriodicWatch::~PeriodicWatch() { stop(); }

void PeriodicWatch::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

bool PeriodicWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return true;
}

void PeriodicWatch::run(std::chrono::steady_clock::duration first) {
    std::optional<std::chrono::steady_clock::duration> next = first;
    std::unique_lock lock(mutex_);
    while (true) {
        const auto due = [&] { return stopping_ || woken_; };
        if (next)
            wake_.wait_for(lock, *next, due);
        else
            wake_.wait(lock, due);
        if (stopping_) return;
        woken_ = false;
        lock.unlock();
        next = look_once();
        lock.lock();
    }
}

// A throw out of a thread's body would end the process, in the middle of a recording: the look that threw
// is told and tried again, as the next would be.
std::optional<std::chrono::steady_clock::duration> PeriodicWatch::look_once() {
    try {
        return look_();
    } catch (const std::exception& error) {
        report(error.what());
    } catch (...) {
        report("an exception of unknown type");
    }
    return failure_.retry;
}

void PeriodicWatch::report(std::string_view what) noexcept {
    try {
        if (failure_.report) failure_.report(what);
    } catch (...) {  // nothing more can be said of it
    }
}

}  // namespace tavelo::util
