#include "platform/fd.h"

#include <unistd.h>

#include <utility>

namespace tavelo::platform {

Fd::~Fd() { reset(); }

Fd::Fd(Fd&& other) noexcept : fd_(other.release()) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset(int fd) {
    // close(2) releases the descriptor even when it reports an error, so it is never retried.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int Fd::close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
}

}  // namespace tavelo::platform
