/*
 * Follows real descriptors on /dev/null through construction, move, release and reset, and asks
 * the system afterwards whether each number is still open. The checks rely on no other thread
 * opening or closing descriptors meanwhile, since a freed number is soon handed out again.
 */
#include "base/descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace fernhollow::base {
namespace {

// fcntl fails with EBADF for a number that is not open; any other failure still counts as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int openNull() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(Descriptor, ClosesWhatItHoldsWhenDestroyed) {
  int fd;
  {
    const Descriptor held(openNull());
    fd = held.get();
    EXPECT_TRUE(held.valid());
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

// A moved-from descriptor that still closed its old number would close whatever the
// system gave that number to next: here, the file opened after the first one closed.
TEST(Descriptor, AMovedDescriptorIsClosedOnceByItsLastOwner) {
  Descriptor first(openNull());
  const int fd = first.get();
  {
    const Descriptor second(std::move(first));
    EXPECT_EQ(second.get(), fd);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(first.get(), -1);
  }
  EXPECT_FALSE(isOpen(fd));
  const Descriptor reused(openNull());
  ASSERT_EQ(reused.get(), fd) << "the lowest free number is the one just closed";
  // first holds -1 by now, so neither this reset nor the assignment after it may close the number
  // that reused owns.
  first.reset();
  first = Descriptor();
  EXPECT_TRUE(isOpen(fd));
}

TEST(Descriptor, AssigningClosesTheOldOneAndTakesTheNewOne) {
  Descriptor target(openNull());
  Descriptor source(openNull());
  const int old = target.get();
  const int taken = source.get();
  target = std::move(source);
  EXPECT_FALSE(isOpen(old));
  EXPECT_EQ(target.get(), taken);
  EXPECT_TRUE(isOpen(taken));
  EXPECT_FALSE(source.valid());
}

TEST(Descriptor, AssigningToItselfKeepsItOpen) {
  Descriptor held(openNull());
  const int fd = held.get();
  Descriptor& same = held;
  // The assignment finds its own address and returns before release() or reset() runs.
  held = std::move(same);
  EXPECT_EQ(held.get(), fd);
  EXPECT_TRUE(isOpen(fd));
}

TEST(Descriptor, ReleasedIsNoLongerClosed) {
  int fd;
  {
    Descriptor held(openNull());
    fd = held.release();
    EXPECT_FALSE(held);
  }
  // The number belongs to the test after release(), which therefore has to close it itself.
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

TEST(Descriptor, ResetClosesTheOldOneUnlessItIsTheSame) {
  Descriptor held(openNull());
  const int first = held.get();
  held.reset(first);
  EXPECT_TRUE(isOpen(first));
  // Opened while first is still open, so the two numbers differ; otherwise the check that first is
  // closed would find second under the same number.
  const int second = openNull();
  held.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(held.get(), second);
  held.reset();
  EXPECT_FALSE(isOpen(second));
  EXPECT_EQ(held.get(), -1);
}

// A failed open's result (-1, or -errno where callers pass that on) holds nothing.
TEST(Descriptor, ANegativeNumberHoldsNothing) {
  EXPECT_FALSE(Descriptor(-1));
  // The constructor turns every negative number into -1, so get() does not hand the error code
  // back.
  const Descriptor failed(-ENOENT);
  EXPECT_FALSE(failed.valid());
  EXPECT_EQ(failed.get(), -1);
}

}  // namespace
}  // namespace fernhollow::base
