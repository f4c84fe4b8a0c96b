// Opening folders from several threads without turning the descriptor limit into
// folders passed over. Each reader keeps a few folders open (folder_chain.h); one that
// runs out of descriptors first closes its own shallower ones, then waits with at most
// the parent it opens from, for a reader that is not waiting to close one. When every
// descriptor held belongs to waiting readers, one of them gives up its parent so that
// another can go on; a reader fails when no other holds any, since then the limit
// leaves it too few however it starts.
// Readers close what they keep before they wait for anything else, and after a job
// while another reader is waiting, so no waiting reader waits on an idle one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/tree/folder_open.h"

namespace fernhollow::app {

struct SharedDescriptors {
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;              // folders open now
  int opening = 0;              // open calls under way
  int heldByWaiting = 0;        // of the folders open, those of readers waiting for one
  std::uint64_t closes = 0;     // folders closed so far
  std::atomic<int> waiting{0};  // readers waiting for a descriptor; read without the lock
};

// openSeenFolder, counting the descriptor as held. closesBefore: the count of closes
// as the attempt began.
FolderReach openCountedFolder(SharedDescriptors& shared, int parentFd, const char* name,
                              FolderId seen, int flags, std::uint64_t& closesBefore);
void closeCountedFolder(SharedDescriptors& shared, int fd);

bool outOfDescriptors(const FolderReach& reach);

// Whether err tells of the process's own lack (descriptors, kernel memory) rather than of
// the folder: such a folder is not one that cannot be listed, and passing over it would
// silently leave out its whole subtree.
bool isOwnShortage(int err);

// What a reader that could not open a folder for want of descriptors is to do.
enum class Shortage {
  Retry,     // a descriptor was closed since closesSeen
  DropHeld,  // every descriptor held is a waiting reader's: close yours and call again
  GiveUp,    // no other reader holds or is opening any: none will come free
};

// For a reader that holds `held` descriptors (at most the parent it opens from) and
// found none free; closesSeen is the count as its attempt began, and is updated.
Shortage awaitDescriptor(SharedDescriptors& shared, std::uint64_t& closesSeen, int held);

// Whether some reader waits for a descriptor that this one could free.
inline bool othersWaitForDescriptors(const SharedDescriptors& shared) {
  return shared.waiting.load(std::memory_order_relaxed) > 0;
}

}  // namespace fernhollow::app
