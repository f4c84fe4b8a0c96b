// Reading folders ahead of the walk on helper threads.
//
// Each folder is a job: open it by its name in its parent, read and sort its names,
// examine every entry. Finished jobs hand out a job for each subfolder they found, with
// the identity the examination saw, so helpers run ahead
// through the tree, always taking the pending folder that comes first in walk order,
// until the folders finished but not yet reached by the walk hold a fixed number of
// entries. The walk, on the caller's thread, takes the listings in its own order; a
// folder that no helper has started yet it reads itself.
//
// Every reader keeps a short chain of folders open (folder_chain.h), so a folder is
// opened relative to its parent's descriptor, and the root, opened once by the caller,
// is where every chain begins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/folder_chain.h"
#include "app/folder_descriptors.h"
#include "app/folder_open.h"
#include "app/folder_read.h"

namespace fernhollow::app {

struct FolderJob {
  enum class State : std::uint8_t { Pending, Running, Done };

  // Where the folder sits in the tree; set before the job is handed out, then fixed.
  FolderJob* parent = nullptr;
  std::uint32_t depth = 0;
  std::uint32_t ordinal = 0;  // among the parent's subfolders
  std::uint64_t key = 0;      // tells the job from every other of the walk

  const char* name = nullptr;  // in the parent's listing, which outlives the job
  FolderId id;                 // what the parent's listing examined
  std::string childPrefix;

  // Filled by whoever runs the job; read by the walk once done is set.
  FolderListing listing;
  std::vector<std::unique_ptr<FolderJob>> subfolders;  // one per Folder entry, in order
  std::size_t cost = 0;  // what the finished listing counts against the read-ahead bound

  State state = State::Pending;  // under FolderAhead::mutex
  std::atomic<bool> done{false};
};

// What a thread that reads folders keeps between them.
struct FolderReader {
  ReadScratch scratch;
  FolderChain chain;
};

// The root as the caller opened it.
struct RootFolder {
  int fd = -1;  // the folder listed; -1: it could not be opened, and is not listed
  // Where the root's entries are examined and its subfolders opened: fd itself, or for a
  // root whose children's paths lead elsewhere (see FolderSource) the folder they lead
  // to; -1 with childrenErr when that could not be opened.
  int childrenFd = -1;
  int childrenErr = 0;
  std::string_view childPrefix;
  FolderId id;  // what the caller examined the root as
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

  RootFolder rootFolder;
  ChainRules chainRules;
  SharedDescriptors descriptors;
  std::atomic<std::uint64_t> nextKey{1};
  FolderReader walkReader;  // for folders the walk reads itself
  std::unique_ptr<FolderJob> root;
};

// Entries that finished listings may hold ahead of the walk.
inline constexpr std::size_t kFolderAheadBound = 64 * 1024;

// Folders each reader keeps open at most, on top of the root.
inline constexpr std::size_t kReaderHeldFolders = 8;

// Sets up the root folder as the first job and starts up to `helpers` helpers on it.
// The root's descriptors stay the caller's.
std::unique_ptr<FolderAhead> startFolderAhead(const RootFolder& root, std::size_t helpers,
                                              std::size_t aheadBound = kFolderAheadBound);

// The job's listing, once finished; the walk calls this for each folder in walk order.
const FolderListing& awaitFolder(FolderAhead& ahead, FolderJob& job);

// Ends the read-ahead: pending work is dropped and the call returns once no helper
// touches anything of it any more and every reader has closed what it held.
void stopFolderAhead(FolderAhead& ahead);

}  // namespace fernhollow::app
