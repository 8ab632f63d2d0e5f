#include "app/quit_signals.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/staged_stop.h"
#include "util/own_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

using tavelo::core::AppHandle;

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib";

int g_signal_pipe[2] = {-1, -1};  // the handler's only way out: write(2) is async-signal-safe

void on_quit_signal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install_quit_signals(AppHandle& app) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
        LOG_WARN("Cannot watch termination signals: {}", std::strerror(errno));
        return;
    }
    // Detached on purpose: the handlers stay for the whole process and a signal during the stop after the
    // main loop must still be read; the process ends with _Exit, never freeing the app it posts to.
    util::start_thread("quit-signals", [&app] {
        unsigned char sig = 0;
        for (;;) {
            const ssize_t got = ::read(g_signal_pipe[0], &sig, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) return;
            LOG_INFO("Signal {} received: ending the program", int(sig));
            app.main_loop().post([&app] { app.main_loop().quit(); });
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: the terminal a program was started from closing must not kill a recording outright.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

void finish_before_exit(AppHandle& app, std::chrono::milliseconds bound) {
    if (auto stopped = recording::stop_recording_before_exit(app, bound); !stopped)
        LOG_ERROR("Failed to stop the recording before exit: {}", stopped.error());
}

}  // namespace tavelo::app
