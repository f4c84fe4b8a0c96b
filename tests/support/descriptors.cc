/*
 * Counts and marks the process's descriptors through /proc/self/fd, lowers their limit for a
 * scope, and makes and reads back a nameless file.
 */
#include "support/descriptors.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"

namespace fernhollow::testing {

DescriptorLimit::DescriptorLimit(int spare) {
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit lowered = saved_;
  // The limit bounds descriptor numbers, and open returns the lowest free one. With 0 to 4 open
  // and a spare of 2, the limit becomes 7, which leaves 5 and 6.
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

int openDescriptors() {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

void closeOnExecAboveStandard() {
  std::vector<int> fds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    fds.push_back(std::atoi(it->path().filename().c_str()));
  }
  for (const int fd : fds) {
    if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

int unnamedFile() {
  // mkostemp writes the chosen name over the X's, so the string must be mutable.
  std::string path = ::testing::TempDir() + "fernhollow-test-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "mkostemp " << path << ": " << std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  return fd;
}

std::string contentsOf(int fd) {
  std::string out;
  char chunk[65536];
  while (true) {
    // pread leaves the file offset alone, which a child writing through the same open file shares;
    // the size so far is the next position to read.
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size()));
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace fernhollow::testing
