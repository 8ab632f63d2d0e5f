/*
 * Takes advisory flock locks on paths, so that a download in progress and a clean-up of leftovers
 * keep off each other. hold and remove_unless_held both open, lock and then compare the locked
 * file with what the path names now, because a lock belongs to the opened file and not to its
 * name.
 */
#include "platform/held_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::platform {
namespace {

// Another process's clean-up may lock and remove the path between our open and our lock; a few tries
// find the path that stays.
constexpr int kHoldTries = 8;

// Bytes already in the file are kept, as nothing truncates it. Close-on-exec matters: a child that
// inherited the descriptor would keep the lock alive.
Fd open_for_lock(const std::filesystem::path& path, PathKind kind) {
    if (kind == PathKind::File)
        return Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::error_code ec;
    // Its error is left to the open below, which fails if no folder is there.
    std::filesystem::create_directory(path, ec);
    return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A link count of zero means the held file was already removed; lstat keeps a symbolic link at the
// path from passing for its target.
bool names_same_file(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<HeldPath> HeldPath::hold(const std::filesystem::path& path, PathKind kind) {
    for (int attempt = 0; attempt < kHoldTries; ++attempt) {
        Fd fd = open_for_lock(path, kind);
        if (!fd)
            return make_error(
                fmt::format("Cannot open {}: {}", path.filename().string(), std::strerror(errno)));
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return make_error("another Tavelo is downloading it");
            return make_error(
                fmt::format("Cannot lock {}: {}", path.filename().string(), std::strerror(errno)));
        }
        if (names_same_file(fd.get(), path)) return HeldPath(std::move(fd), path);
    }
    return make_error(fmt::format("{} keeps being removed", path.filename().string()));
}

bool HeldPath::still_there() const { return names_same_file(fd_.get(), path_); }

bool remove_unless_held(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Checked under the lock: a path replaced since it was opened is someone else's.
    if (!names_same_file(fd.get(), path)) return false;
    std::error_code ec;
    // remove_all reports an error as the largest count, so ec must be checked too.
    return std::filesystem::remove_all(path, ec) > 0 && !ec;
}

}  // namespace tavelo::platform
