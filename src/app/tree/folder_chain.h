// Folders held open from the root down toward the folder reached last, so that the next
// folder is opened relative to one already open. Folders come in walk order, one after
// another in the same part of the tree, so most of the way down is shared and only the
// last step is new. Each step is opened by name in its parent with openSeenFolder: the
// way never leaves the tree and never passes a symbolic link or a folder it has not
// seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/tree/folder_descriptors.h"
#include "app/tree/folder_open.h"

namespace fernhollow::app {

// One folder on the way down from the root.
struct ChainStep {
  std::uint64_t key = 0;  // tells the folder from every other of the run
  const char* name = nullptr;
  FolderId seen;
};

struct HeldFolder {
  std::uint64_t key = 0;
  int fd = -1;
};

struct FolderChain {
  std::vector<HeldFolder> held;  // consecutive depths, the first at firstDepth
  std::size_t firstDepth = 1;    // the root is depth 0 and never held here
  std::vector<ChainStep> way;    // for the caller to fill: the steps to the next folder
};

struct ChainRules {
  int flags = 0;            // the folders are opened with these
  std::size_t maxHeld = 8;  // at most this many stay open; the shallowest go first
  // Check each held folder against its parent again on every reach: what was opened a
  // while ago may have been moved or replaced since.
  bool recheckHeld = false;
  SharedDescriptors* shared = nullptr;  // counts the descriptors; nullptr: not counted
};

// Reaches the folder at the end of chain.way (way[i] is at depth i + 1) from rootFd.
// On success the descriptor is rootFd for an empty way, otherwise that of the last
// step, held by the chain until it is dropped from it.
FolderReach reachFolder(FolderChain& chain, int rootFd, const ChainRules& rules);

// Closes every held folder; returns how many.
std::size_t releaseChain(FolderChain& chain, const ChainRules& rules);

}  // namespace fernhollow::app
