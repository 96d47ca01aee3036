#include "base/UniqueFd.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace lt {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceWhoeverEndsUpHoldingIt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    {
        UniqueFd a(ends[0]);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());
        EXPECT_EQ(b.Get(), ends[0]);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(ends[0]));
    }
    EXPECT_FALSE(IsOpen(ends[0]));
}

TEST(UniqueFd, ReleaseKeepsItOpenAndCloseReportsTheResult) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd read(ends[0]);
    UniqueFd write(ends[1]);
    const int released = write.Release();
    EXPECT_FALSE(write.Valid());
    EXPECT_TRUE(IsOpen(released));
    ::close(released);

    EXPECT_EQ(read.Close(), 0);
    EXPECT_FALSE(read.Valid());
    EXPECT_FALSE(IsOpen(ends[0]));
    EXPECT_EQ(read.Close(), 0);  // nothing held: nothing closed

    read.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(read.Valid());
}

}  // namespace
}  // namespace lt
