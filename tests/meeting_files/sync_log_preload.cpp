// Preloaded into a test child: writes every fsync, fdatasync and rename the process makes to the file
// named by TAVELO_SYNC_LOG, one line each with the calling thread's id ("<tid>\tfsync\t<path>",
// "<tid>\trename\t<from>\t<to>"), in call order. Children it starts (ffmpeg) do not inherit it.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

int g_log = -1;
std::mutex g_mutex;

__attribute__((constructor)) void open_log() {
    if (const char* path = getenv("TAVELO_SYNC_LOG"))
        g_log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    unsetenv("LD_PRELOAD");
}

void record(const std::string& line) {
    if (g_log < 0) return;
    std::lock_guard lock(g_mutex);
    const std::string text = std::to_string(gettid()) + "\t" + line + "\n";
    (void)!write(g_log, text.data(), text.size());
}

std::string fd_path(int fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string("?");
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    if (result == 0) record("fsync\t" + fd_path(fd));
    return result;
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    if (result == 0) record("fsync\t" + fd_path(fd));
    return result;
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0) record(std::string("rename\t") + from + "\t" + to);
    return result;
}

}  // extern "C"
