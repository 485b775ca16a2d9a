/*
 * Tests an owner of a POSIX file descriptor by opening /dev/null and asking the kernel afterwards
 * whether the number is still open. Descriptor numbers are reused, so each check that one is
 * closed comes before anything else is opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/UniqueFd.h"

using namespace kiv;

namespace {

// Whether `fd` names an open descriptor of this process.
bool IsOpen(int fd) {
    // F_GETFD has no side effects and fails with EBADF on a closed number.
    return fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes) {
    int fd;
    {
        const UniqueFd owner(OpenNull());
        fd = owner.Get();
        EXPECT_TRUE(owner.IsValid());
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, EmptyHoldsNothing) {
    const UniqueFd empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Get(), -1);
    const UniqueFd failed(-1);  // what a failed open() hands over
    EXPECT_FALSE(failed.IsValid());
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
    int fd;
    {
        UniqueFd owner(OpenNull());
        fd = owner.Release();
        EXPECT_FALSE(owner.IsValid());
        EXPECT_EQ(owner.Get(), -1);
    }
    EXPECT_TRUE(IsOpen(fd));
    // The owner gave it up, so the test must close it itself.
    close(fd);
}

TEST(UniqueFd, ResetClosesTheOldAndTakesTheNew) {
    UniqueFd owner(OpenNull());
    const int first = owner.Get();
    // Opened while the first is still open, so the two numbers differ and each can be checked
    // alone.
    const int second = OpenNull();
    owner.Reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(owner.Get(), second);
    EXPECT_TRUE(IsOpen(second));

    // Handing it what it already holds keeps it open.
    owner.Reset(second);
    EXPECT_TRUE(IsOpen(second));

    owner.Reset();
    EXPECT_FALSE(owner.IsValid());
    EXPECT_FALSE(IsOpen(second));
}

TEST(UniqueFd, MovingTransfersOwnership) {
    UniqueFd first(OpenNull());
    const int fd = first.Get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.Get(), fd);

    // Holds a descriptor of its own, so that move assignment has something to close: replaced must
    // go while fd stays open.
    UniqueFd third(OpenNull());
    const int replaced = third.Get();
    third = std::move(second);
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(third.Get(), fd);
    EXPECT_FALSE(IsOpen(replaced));
    EXPECT_TRUE(IsOpen(fd));

    third.Reset();
    EXPECT_FALSE(IsOpen(fd));
}

// A failure read just before the owner closes stays readable afterwards.
TEST(UniqueFd, ClosingKeepsErrno) {
    UniqueFd owner(OpenNull());
    errno = ENOSPC;
    owner.Reset();
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
