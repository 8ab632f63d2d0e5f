#include "platform/child_reaper.h"

#include "util/own_thread.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace tavelo::platform {

void reap_in_background(pid_t pid) {
    // Detached on purpose: the child may run longer than the program (the user keeps the window open),
    // so no owner could join this thread without holding up the exit. It touches nothing but `pid`, and
    // only waitpid on that one child, which never takes another's status (ffmpeg children are waited by
    // their own owners).
    util::start_thread("child-reaper", [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

}  // namespace tavelo::platform
