/*
 * Blocks SIGPIPE for the constructing thread, which must also run the destructor.
 */
#include "platform/sigpipe_guard.h"

#include <pthread.h>

#include <ctime>

namespace tavelo::platform {

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
}

SigpipeGuard::~SigpipeGuard() {
    // A signal pending beforehand is not this guard's to swallow, so it stays pending.
    if (!was_pending_) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace tavelo::platform
