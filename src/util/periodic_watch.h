#pragma once

// The thread of a watch that looks at something now and then: at each period, at once when woken, or not
// until woken. It is started through start_thread (named, with an alternate signal stack) and its owner
// stops it before the state its looks read goes away. A look that throws ends neither the thread nor the
// process: the watch reports it and looks again after the failure's retry time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tavelo::util {

class PeriodicWatch {
public:
    // What a look returns: how long until the next one; none waits for a wake.
    using Look = std::function<std::optional<std::chrono::steady_clock::duration>()>;

    // What is done with a look that threw: `report` hears what it said, and the next look comes `retry`
    // later.
    struct Failure {
        std::function<void(std::string_view what)> report;
        std::chrono::steady_clock::duration retry = std::chrono::seconds(1);
    };

    // The first look comes after `first`; `name` (up to 15 bytes) names the thread.
    PeriodicWatch(std::string name, std::chrono::steady_clock::duration first, Look look, Failure failure);
    PeriodicWatch(std::string name, std::chrono::steady_clock::duration first, Look look)
        : PeriodicWatch(std::move(name), first, std::move(look), Failure{}) {}
    ~PeriodicWatch();
    PeriodicWatch(const PeriodicWatch&) = delete;
    PeriodicWatch& operator=(const PeriodicWatch&) = delete;

    // The next look comes at once; a wake during a look brings another right after it.
    void wake();
    // Waits for a look in progress; true only for the call that stopped it.
    bool stop();

private:
    void run(std::chrono::steady_clock::duration first);
    std::optional<std::chrono::steady_clock::duration> look_once();
    void report(std::string_view what) noexcept;

    Look look_;
    Failure failure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavelo::util
