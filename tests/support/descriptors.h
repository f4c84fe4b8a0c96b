// The test process's own descriptors: how many are open, a lowered limit on them for the
// cases about running out, and a nameless file to write to and read back.
#pragma once

#include <sys/resource.h>

#include <string>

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

// Marks every descriptor above the standard three close-on-exec, so that a program the
// test starts has only its standard streams, whatever the test runner left open: a
// descriptor limit set for it then leaves it exactly the room the test means.
void closeOnExecAboveStandard();

// A regular file that no name leads to (removed as soon as it is made, so nothing is left
// behind), open close-on-exec for reading and writing; -1, with the test failed, if it
// cannot be made.
int unnamedFile();
// Everything the file holds, read from its start whatever its offset.
std::string contentsOf(int fd);

}  // namespace fernhollow::testing
