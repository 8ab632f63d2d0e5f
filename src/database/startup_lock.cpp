/*
 * Takes an exclusive flock on a file beside the database, logging once if it has to wait, and
 * returns an object whose descriptor holds the lock.
 */
#include "database/startup_lock.h"

#include "core/logging/log.h"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::manager";

int lock_retrying(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

// Appends to the whole name, so "a.db" gives "a.db.lock" and keeps its extension.
std::filesystem::path StartupLock::lock_path(const std::filesystem::path& database_path) {
    auto path = database_path;
    path += ".lock";
    return path;
}

Result<StartupLock> StartupLock::acquire(const std::filesystem::path& database_path) {
    const auto path = lock_path(database_path);
    // An flock lasts while any copy of its descriptor is open, so O_CLOEXEC keeps programs started
    // later from holding it. O_NOFOLLOW refuses a symbolic link as the lock file.
    platform::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return make_error(
            fmt::format("failed to open the start-up lock {}: {}", path.string(), std::strerror(errno)));
    // Tried without blocking first, so that the wait can be logged before it begins.
    if (lock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return make_error(fmt::format("failed to lock {}: {}", path.string(), std::strerror(errno)));
        LOG_INFO("Another start of the program is preparing the database; waiting for it to finish");
        if (lock_retrying(fd.get(), LOCK_EX) != 0)
            return make_error(fmt::format("failed to lock {}: {}", path.string(), std::strerror(errno)));
    }
    return StartupLock(std::move(fd));
}

}  // namespace tavelo::database
