// The CPUs the test process may run on, which a binary it starts inherits.
#pragma once

#include <sched.h>

namespace fernhollow::testing {

// How many CPUs the test may use now.
int usableCpus();

// Narrows the test's own thread to one CPU while it lives; the binary, started from it,
// inherits that, and runs with one helper.
class PinnedToOneCpu {
 public:
  PinnedToOneCpu();
  ~PinnedToOneCpu();
  PinnedToOneCpu(const PinnedToOneCpu&) = delete;
  PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

 private:
  cpu_set_t saved_{};
};

}  // namespace fernhollow::testing
