/*
 * Replaces files so that a reader finds either the old content or the new, and a crash does not
 * leave a mixture. New content goes to a temporary file beside the target, is synced, then renamed
 * over it, and the folder is synced last. Failures come back as text made from errno by the
 * caller's describe function.
 */
#include "platform/atomic_file.h"

#include "platform/fd.h"
#include "util/random_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using tavelo::util::make_error;
using tavelo::util::random_hex_token;
using tavelo::util::Result;

namespace tavelo::platform {
namespace {

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal came before any byte was written, so the same text is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take just part: 4096 of 10000 bytes leaves 5904 for the next turn.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// 0, or the errno of the failed open or fsync.
int sync_path(const std::filesystem::path& path, int flags) {
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd) return errno;
    if (::fsync(fd.get()) != 0) {
        // A file system that cannot sync folders keeps its names durable by itself.
        if (errno == EINVAL && (flags & O_DIRECTORY)) return 0;
        return errno;
    }
    return 0;
}

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   ErrnoText describe) {
    auto temp = path;
    temp += ".tmp-" + random_hex_token(8);
    // O_EXCL refuses a name that already exists, and being in the target's folder keeps the rename
    // within one file system.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return make_error(describe(errno));
    int error = write_all(fd.get(), text);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    // Closes in every case, but an earlier error wins, so the first cause is reported.
    if (fd.close() != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return make_error(describe(error));
    }
    // The rename itself must reach the disk for the new content to survive a crash.
    return sync_folder(path.parent_path(), describe);
}

Result<void> sync_file(const std::filesystem::path& path, ErrnoText describe) {
    if (int error = sync_path(path, O_RDONLY); error != 0) return make_error(describe(error));
    return {};
}

Result<void> sync_folder(const std::filesystem::path& folder, ErrnoText describe) {
    if (int error = sync_path(folder, O_RDONLY | O_DIRECTORY); error != 0) return make_error(describe(error));
    return {};
}

Result<void> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                            ErrnoText describe) {
    // Synced before the rename, so the new name does not reach the disk ahead of the content.
    if (auto synced = sync_file(from, describe); !synced) return synced;
    if (::rename(from.c_str(), to.c_str()) != 0) return make_error(describe(errno));
    return sync_folder(to.parent_path(), describe);
}

}  // namespace tavelo::platform
