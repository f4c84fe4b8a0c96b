#include "support/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "gtest/gtest.h"

namespace fernhollow::testing {

DescriptorLimit::DescriptorLimit(int spare) {
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit lowered = saved_;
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

}  // namespace fernhollow::testing
