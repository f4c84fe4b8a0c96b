#include "app/tree/folder_descriptors.h"

#include <errno.h>
#include <unistd.h>

namespace fernhollow::app {

FolderReach openCountedFolder(SharedDescriptors& shared, int parentFd, const char* name,
                              FolderId seen, int flags, std::uint64_t& closesBefore) {
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.opening;
    closesBefore = shared.closes;
  }
  const FolderReach reach = openSeenFolder(parentFd, name, seen, flags);
  std::lock_guard<std::mutex> lock(shared.mutex);
  --shared.opening;
  if (reach.fd >= 0) ++shared.holding;
  // A finished attempt may be what a waiting reader needs to see to decide.
  if (shared.waiting.load(std::memory_order_relaxed) > 0) shared.changed.notify_all();
  return reach;
}

void closeCountedFolder(SharedDescriptors& shared, int fd) {
  ::close(fd);
  std::lock_guard<std::mutex> lock(shared.mutex);
  --shared.holding;
  ++shared.closes;
  if (shared.waiting.load(std::memory_order_relaxed) > 0) shared.changed.notify_all();
}

bool outOfDescriptors(const FolderReach& reach) {
  return reach.err == EMFILE || reach.err == ENFILE;
}

bool isOwnShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

Shortage awaitDescriptor(SharedDescriptors& shared, std::uint64_t& closesSeen, int held) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.waiting.fetch_add(1, std::memory_order_relaxed);
  shared.heldByWaiting += held;
  // Those already waiting judge again with this one among them.
  shared.changed.notify_all();
  Shortage shortage;
  for (;;) {
    if (shared.closes > closesSeen) {
      shortage = Shortage::Retry;
      break;
    }
    // A reader that is not waiting will close what it holds; so may one being opened.
    if (shared.holding > shared.heldByWaiting || shared.opening > 0) {
      shared.changed.wait(lock);
      continue;
    }
    // Every descriptor held is a waiting reader's. If none is another's, this reader
    // needs more than the limit leaves it, and starting again would only end here again.
    if (shared.heldByWaiting == held) {
      shortage = Shortage::GiveUp;
      break;
    }
    // Otherwise one that holds some gives them up, so that another can go on.
    if (held > 0) {
      shortage = Shortage::DropHeld;
      break;
    }
    shared.changed.wait(lock);
  }
  shared.heldByWaiting -= held;
  shared.waiting.fetch_sub(1, std::memory_order_relaxed);
  closesSeen = shared.closes;
  shared.changed.notify_all();
  return shortage;
}

}  // namespace fernhollow::app
