/*
 * Reads, narrows to the lowest allowed CPU and restores the calling thread's affinity; the 0
 * stands for that thread.
 */
#include "support/cpus.h"

#include "gtest/gtest.h"

namespace fernhollow::testing {

int usableCpus() {
  cpu_set_t set;
  // A failed query gives 0, which no successful one does.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

PinnedToOneCpu::PinnedToOneCpu() {
  EXPECT_EQ(::sched_getaffinity(0, sizeof saved_, &saved_), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved_)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
}

PinnedToOneCpu::~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

}  // namespace fernhollow::testing
