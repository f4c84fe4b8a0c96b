/*
 * Tries the terminal and blocking-mode helpers on real descriptors: a pseudo-terminal, pipes, the
 * null device, a file, and numbers that name nothing open. The fixture lists what it opens and
 * closes it after each test, whichever way the test ends.
 */
#include "logging/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/descriptors.h"

namespace fernhollow::logging {
namespace {

// Descriptors opened for one test and closed again at its end.
class Descriptors : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const int fd : open_) ::close(fd);
  }
  // Passes the descriptor through so that it can wrap an open call; a failed open fails the test
  // but is not listed for closing.
  int keep(int fd) {
    EXPECT_GE(fd, 0);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  std::pair<int, int> pseudoTerminal() {
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    return {keep(master), keep(slave)};
  }
  std::pair<int, int> pipeEnds() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    return {keep(ends[0]), keep(ends[1])};
  }
  int regularFile() { return keep(testing::unnamedFile()); }
  // The number stays unused only until something else is opened, and it is not listed, since it is
  // closed already.
  int closedDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY);
    ::close(fd);
    return fd;
  }

 private:
  std::vector<int> open_;
};

TEST_F(Descriptors, OnlyATerminalAnswersTheAttributesRequest) {
  const auto [master, slave] = pseudoTerminal();
  const auto [readEnd, writeEnd] = pipeEnds();
  // Rows are evaluated in order, so no open follows the closed descriptor's row and takes its
  // number.
  const struct {
    const char* what;
    int fd;
    bool terminal;
  } cases[] = {
      {"pseudo-terminal", slave, true},
      {"pipe", writeEnd, false},
      {"null device", keep(::open("/dev/null", O_WRONLY)), false},
      {"regular file", regularFile(), false},
      {"closed descriptor", closedDescriptor(), false},
      {"negative descriptor", -1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTerminal(c.fd), c.terminal) << c.what;
}

TEST_F(Descriptors, MakeBlockingClearsOnlyNonBlocking) {
  const auto [master, slave] = pseudoTerminal();
  const auto [readEnd, writeEnd] = pipeEnds();
  for (const int fd : {slave, writeEnd}) {
    // F_SETFL replaces the status flags as a whole, so O_APPEND shows whether makeBlocking writes
    // back the others.
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK | O_APPEND), 0);
    EXPECT_TRUE(isNonBlocking(fd));
    makeBlocking(fd);
    EXPECT_FALSE(isNonBlocking(fd));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_APPEND, O_APPEND) << "other status flags kept";
    // Already blocking: stays so.
    makeBlocking(fd);
    EXPECT_FALSE(isNonBlocking(fd));
  }
  EXPECT_FALSE(isNonBlocking(closedDescriptor()));
}

}  // namespace
}  // namespace fernhollow::logging
