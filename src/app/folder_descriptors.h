// Opening folders from several threads without turning the descriptor limit into
// failed listings: a thread that runs out of descriptors waits for one of the others to
// close theirs, and only fails when none of them holds or is opening one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fernhollow::app {

struct SharedDescriptors {
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;  // folders open now
  int opening = 0;  // open calls under way
  int waiting = 0;  // threads waiting for a descriptor
  std::uint64_t closes = 0;
};

// The descriptor of the open folder, or -errno.
int openSharedFolder(SharedDescriptors& shared, const char* path);
void closeSharedFolder(SharedDescriptors& shared, int fd);

}  // namespace fernhollow::app
