#include "platform/atomic_file.h"

#include "util/random_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavelo::platform {
namespace {

std::string errno_text() { return std::strerror(errno); }

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text());
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    auto temp = path;
    temp += ".tmp-" + random_hex_token(8);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(errno_text());
    auto written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) written = make_error(errno_text());
    if (::close(fd) != 0 && written) written = make_error(errno_text());
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = make_error(errno_text());
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename itself must reach the disk for the new content to survive a crash.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace tavelo::platform
