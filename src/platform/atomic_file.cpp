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
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   ErrnoText describe) {
    auto temp = path;
    temp += ".tmp-" + random_hex_token(8);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return make_error(describe(errno));
    int error = write_all(fd.get(), text);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (fd.close() != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return make_error(describe(error));
    }
    // The rename itself must reach the disk for the new content to survive a crash.
    Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace tavelo::platform
