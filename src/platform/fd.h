#pragma once

namespace tavelo::platform {

// Owns one file descriptor and closes it exactly once: on destruction, on reset, or never after release.
// Moves hand the descriptor over and leave the source empty (-1).
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);
    // Closes now and reports close(2)'s result: 0, or -1 with errno set; 0 when nothing was held.
    int close();

private:
    int fd_ = -1;
};

}  // namespace tavelo::platform
