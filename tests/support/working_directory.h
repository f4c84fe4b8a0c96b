// Puts the test process's working directory back when a test that changed it ends.
#pragma once

#include <string>

namespace fernhollow::testing {

// Notes the working directory and restores it when it goes out of scope; either step
// failing fails the test.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard();
  ~WorkingDirectoryGuard();
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace fernhollow::testing
