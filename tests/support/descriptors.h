// The test process's own descriptors: how many are open, and a lowered limit on them for
// the cases about running out.
#pragma once

#include <sys/resource.h>

namespace fernhollow::testing {

// Lowers the descriptor limit so that only `spare` more descriptors can be opened, and
// restores it when it goes out of scope. A limit that cannot be set fails the test.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// The descriptors this process has open.
int openDescriptors();

}  // namespace fernhollow::testing
