#pragma once

#include <signal.h>

namespace tavelo::platform {

// While it lives, a write to a pipe or socket whose reader is gone fails with EPIPE instead of ending the
// process: SIGPIPE is blocked on this thread, and one that became pending meanwhile is taken away before
// the old mask returns.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_set_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace tavelo::platform
