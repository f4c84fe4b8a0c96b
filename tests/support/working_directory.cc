/*
 * Takes the directory's path from getcwd on construction and hands it to chdir on destruction.
 */
#include "support/working_directory.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"

namespace fernhollow::testing {

WorkingDirectoryGuard::WorkingDirectoryGuard() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    ADD_FAILURE() << "getcwd: " << std::strerror(errno);
    return;
  }
  saved_ = buffer;
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  // Empty after a failed getcwd, which was already reported, so there is nowhere to return to.
  if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) {
    ADD_FAILURE() << "chdir back to " << saved_ << ": " << std::strerror(errno);
  }
}

}  // namespace fernhollow::testing
