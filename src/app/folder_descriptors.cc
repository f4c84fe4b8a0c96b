#include "app/folder_descriptors.h"

#include <errno.h>

#include "app/folder_read.h"

namespace fernhollow::app {
namespace {

bool outOfDescriptors(int result) { return result == -EMFILE || result == -ENFILE; }

}  // namespace

int openSharedFolder(SharedDescriptors& shared, const char* path) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    ++shared.opening;
    const std::uint64_t closesBefore = shared.closes;
    lock.unlock();
    const int result = openFolder(path);
    lock.lock();
    --shared.opening;
    if (result >= 0) ++shared.holding;
    if (shared.waiting > 0) shared.changed.notify_all();
    if (!outOfDescriptors(result)) return result;
    // Out of descriptors. Try again as soon as one was closed since the attempt; give up
    // only when none is held or on its way, since then nothing will be closed.
    ++shared.waiting;
    shared.changed.wait(lock, [&] {
      return shared.closes != closesBefore || (shared.holding == 0 && shared.opening == 0);
    });
    --shared.waiting;
    if (shared.closes == closesBefore) return result;
  }
}

void closeSharedFolder(SharedDescriptors& shared, int fd) {
  closeFolder(fd);
  std::lock_guard<std::mutex> lock(shared.mutex);
  --shared.holding;
  ++shared.closes;
  if (shared.waiting > 0) shared.changed.notify_all();
}

}  // namespace fernhollow::app
