// Reading folders ahead of the walk on helper threads.
//
// Each folder is a job: open it, read and sort its names, examine every entry, close it.
// Finished jobs hand out a job for each subfolder they found, so helpers run ahead
// through the tree, always taking the pending folder that comes first in walk order,
// until the folders finished but not yet reached by the walk hold a fixed number of
// entries. The walk, on the caller's thread, takes the listings in its own order; a
// folder that no helper has started yet it reads itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/folder_descriptors.h"
#include "app/folder_read.h"

namespace fernhollow::app {

struct FolderJob {
  enum class State : std::uint8_t { Pending, Running, Done };

  // Where the folder sits in the tree; set before the job is handed out, then fixed.
  FolderJob* parent = nullptr;
  std::uint32_t depth = 0;
  std::uint32_t ordinal = 0;  // among the parent's subfolders

  std::string openPath;
  std::string childPrefix;
  bool byChildPath = false;

  // Filled by whoever runs the job; read by the walk once done is set.
  FolderListing listing;
  std::vector<std::unique_ptr<FolderJob>> subfolders;  // one per Folder entry, in order
  std::size_t cost = 0;  // what the finished listing counts against the read-ahead bound

  State state = State::Pending;  // under FolderAhead::mutex
  std::atomic<bool> done{false};
};

// Whether a comes before b in walk order: a folder before its contents, siblings in
// the order of their names.
bool walkOrderBefore(const FolderJob* a, const FolderJob* b);

struct WalkOrder {
  bool operator()(const FolderJob* a, const FolderJob* b) const { return walkOrderBefore(a, b); }
};

struct FolderAhead {
  std::mutex mutex;
  std::condition_variable helpersWake;  // work came in, room came free, or stop
  std::condition_variable jobFinished;  // for the walk waiting on a running job
  std::set<FolderJob*, WalkOrder> pending;
  std::size_t aheadCost = 0;  // of finished jobs the walk has not reached
  std::size_t aheadBound = 0;
  std::size_t idleHelpers = 0;
  bool walkWaiting = false;
  bool stopped = false;
  std::atomic<bool> stopFlag{false};  // the same, read between examinations

  SharedDescriptors descriptors;
  ReadScratch walkScratch;  // for folders the walk reads itself
  std::unique_ptr<FolderJob> root;
};

// Entries that finished listings may hold ahead of the walk.
inline constexpr std::size_t kFolderAheadBound = 64 * 1024;

// Sets up the root folder as the first job and starts up to `helpers` helpers on it.
std::unique_ptr<FolderAhead> startFolderAhead(const FolderSource& root, std::size_t helpers,
                                              std::size_t aheadBound = kFolderAheadBound);

// The job's listing, once finished; the walk calls this for each folder in walk order.
const FolderListing& awaitFolder(FolderAhead& ahead, FolderJob& job);

// Ends the read-ahead: pending work is dropped and the call returns once no helper
// touches anything of it any more.
void stopFolderAhead(FolderAhead& ahead);

}  // namespace fernhollow::app
