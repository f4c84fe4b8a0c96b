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
// A large folder's entries can be examined in parts: whoever reads its names hands out
// the other parts to helpers and waits for them before it goes on, and the walk, waiting
// for such a folder, examines parts of it itself. On a network share that keeps the
// calls of one folder in flight at once instead of one after another.
//
// Every reader keeps a short chain of folders open (folder_chain.h), so a folder is
// opened relative to its parent's descriptor, and the root, opened once by the caller,
// is where every chain begins. The parts of a folder are examined in the descriptor of
// the reader that read its names, which holds it open until the last part is done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tree/folder_open.h"
#include "app/tree/read_ahead_width.h"
#include "app/tree/width_control.h"
#include "app/walk/folder_read.h"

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
  // What reading it answered, and how long it took, for a width that is learned.
  std::size_t answers = 0;
  std::chrono::nanoseconds took{0};
  std::chrono::nanoseconds answeredAt{0};

  // The read-ahead's own, for awaitFolder: the state under its lock, and done set once
  // the listing and the subfolders are in place.
  State state = State::Pending;
  std::atomic<bool> done{false};

  // While the entries are examined in parts: the folder as its reader opened it, how
  // its entries are reached, the parts not finished (under the lock), and the first
  // entry known to have failed, past which no part needs examining.
  int listedFd = -1;
  FolderSource source;
  std::uint32_t partsLeft = 0;
  std::atomic<std::size_t> firstFailed{SIZE_MAX};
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
  // How each folder's JPEGs have their sidecars examined (FolderSource).
  bool matchSidecars = false;
  bool sidecarsByPath = false;
};

// Whether a comes before b in walk order: a folder before its contents, siblings in
// the order of their names.
bool walkOrderBefore(const FolderJob* a, const FolderJob* b);

// The read-ahead of one walk. What its threads share (the lock, the pending jobs, the
// readers' chains) is folder_ahead.cc's alone; the walk sees only the jobs.
struct FolderAhead;
struct FolderAheadDeleter {
  void operator()(FolderAhead* ahead) const;
};
using FolderAheadPtr = std::unique_ptr<FolderAhead, FolderAheadDeleter>;

// Entries that finished listings may hold ahead of the walk.
inline constexpr std::size_t kFolderAheadBound = 64 * 1024;

// Sets up the root folder as the first job and starts up to width.helpers helpers on it;
// with width.learnFrom, that many at first, and more, or fewer at work, as the answers
// show (width_control.h).
// With helpers, a folder of more than width.partEntries entries is examined in parts of
// that many. The root's descriptors stay the caller's.
FolderAheadPtr startFolderAhead(const RootFolder& root, const ReadAheadWidth& width,
                                std::size_t aheadBound = kFolderAheadBound);

// The root folder's job, where the walk begins; it lives as long as the read-ahead.
FolderJob& rootJob(FolderAhead& ahead);

// The job's listing, once finished; the walk calls this for each folder in walk order.
const FolderListing& awaitFolder(FolderAhead& ahead, FolderJob& job);

// The width as the read-ahead has come to it; once stopped, what it learned.
const WidthControl& learnedWidthOf(const FolderAhead& ahead);

// Ends the read-ahead: pending work is dropped and the call returns once no helper
// touches anything of it any more and every reader has closed what it held.
void stopFolderAhead(FolderAhead& ahead);

}  // namespace fernhollow::app
