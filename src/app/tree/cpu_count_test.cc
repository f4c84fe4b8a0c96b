#include "app/tree/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace fernhollow::app {
namespace {

// The affinity mask belongs to the calling thread, which the test narrows for a moment.
TEST(CpuCount, FollowsTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usableCpuCount(), static_cast<std::size_t>(CPU_COUNT(&original)));

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t pinned = usableCpuCount();
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace fernhollow::app
