#include "base/start_up.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "gtest/gtest.h"

namespace fernhollow::base {
namespace {

// Each case runs in a child of its own: it changes the process's descriptors and its
// new handler, and ends the process.
TEST(StartUpDeathTest, RunningOutOfMemoryEndsWithOneLineAndStatusOne) {
  EXPECT_EXIT(
      {
        endOnOutOfMemory();
        std::get_new_handler()();
      },
      ::testing::ExitedWithCode(1), "^Fernhollow: out of memory, exiting.\n$");
}

// Exits 0 only if every closed standard descriptor is held, nothing opened later takes
// its number, and writing to it still fails as on a closed descriptor.
void closeThenHold(int closed) {
  ::close(closed);
  holdStandardDescriptors();
  const int later = ::open("/dev/null", O_RDONLY);
  const bool heldApart = later > 2;
  const bool writeFails = closed == 0 || (::write(closed, "x", 1) < 0 && errno == EBADF);
  const bool stillOpen = ::fcntl(closed, F_GETFD) != -1;
  _exit(heldApart && writeFails && stillOpen ? 0 : 3);
}

TEST(StartUpDeathTest, ClosedStandardDescriptorsAreHeldOnDevNull) {
  for (const int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    EXPECT_EXIT(closeThenHold(fd), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace fernhollow::base
