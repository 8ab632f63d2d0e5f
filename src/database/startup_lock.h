#pragma once

// Serialises the launches that bring one database file up to date. Two launches at once (a double click,
// autostart beside a click) would otherwise both create the file and run the same migrations, and one of
// them would stop on a duplicate column or bookkeeping row. The lock is an advisory flock on a file beside
// the database; the kernel drops it when its holder ends, however it ends.

#include "platform/fd.h"
#include "util/result.h"

#include <filesystem>

namespace tavelo::database {

class StartupLock {
public:
    // Waits, without a limit, for any other launch to finish with `database_path`; its work is bounded by
    // the pool's and the busy time-outs, so the wait is too.
    static util::Result<StartupLock> acquire(const std::filesystem::path& database_path);

    // The lock file beside `database_path`.
    static std::filesystem::path lock_path(const std::filesystem::path& database_path);

private:
    explicit StartupLock(platform::Fd fd) : fd_(std::move(fd)) {}
    platform::Fd fd_;  // closing it releases the lock
};

}  // namespace tavelo::database
