#include "platform/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tavelo::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdTest, ClosesOnceWhereverItWasMovedTo) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int raw = ends[0];
    ::close(ends[1]);
    {
        Fd first(raw);
        Fd second(std::move(first));
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty by design
        Fd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        Fd& same = third;
        third = std::move(same);  // a self-move keeps the descriptor
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    Fd kept(ends[0]);
    const int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(is_open(released));  // release hands it over unclosed
    Fd closing(released);
    EXPECT_EQ(closing.close(), 0);
    EXPECT_EQ(closing.close(), 0);  // nothing left to close
    EXPECT_FALSE(is_open(released));
}

}  // namespace
}  // namespace tavelo::platform
