#include "app/tree/folder_chain.h"

#include <unistd.h>

namespace fernhollow::app {
namespace {

void closeHeld(const ChainRules& rules, int fd) {
  if (rules.shared != nullptr) {
    closeCountedFolder(*rules.shared, fd);
  } else {
    ::close(fd);
  }
}

// Keeps the held folders above `depth` and closes the others.
void dropFrom(FolderChain& chain, std::size_t depth, const ChainRules& rules) {
  if (depth <= chain.firstDepth) {
    releaseChain(chain, rules);
    return;
  }
  const std::size_t keep = depth - chain.firstDepth;
  while (chain.held.size() > keep) {
    closeHeld(rules, chain.held.back().fd);
    chain.held.pop_back();
  }
}

// The deepest held folder that lies on the way, or 0 for none.
std::size_t sharedDepth(const FolderChain& chain) {
  std::size_t depth = chain.firstDepth + chain.held.size() - 1;
  if (depth > chain.way.size()) depth = chain.way.size();
  // The held folders are a line from parent to child, so the deepest that matches
  // carries every shallower one with it.
  for (; depth >= chain.firstDepth; --depth) {
    if (chain.held[depth - chain.firstDepth].key == chain.way[depth - 1].key) return depth;
  }
  return 0;
}

int fdAt(const FolderChain& chain, std::size_t depth, int rootFd) {
  return depth == 0 ? rootFd : chain.held[depth - chain.firstDepth].fd;
}

}  // namespace

FolderReach reachFolder(FolderChain& chain, int rootFd, const ChainRules& rules) {
  const std::size_t depth = chain.way.size();
  if (depth == 0) return {rootFd, 0, false};
  std::size_t reached = sharedDepth(chain);
  // Held folders are checked from the root down; without the root's own child among
  // them, the way is opened anew.
  if (rules.recheckHeld && chain.firstDepth > 1) reached = 0;
  dropFrom(chain, reached + 1, rules);
  if (rules.recheckHeld) {
    for (std::size_t at = chain.firstDepth; at <= reached; ++at) {
      const ChainStep& step = chain.way[at - 1];
      const FolderReach check = checkSeenFolder(fdAt(chain, at - 1, rootFd), step.name, step.seen);
      if (!check.reached()) {
        dropFrom(chain, at, rules);
        return check;
      }
    }
  }
  for (std::size_t at = reached + 1; at <= depth;) {
    const ChainStep& step = chain.way[at - 1];
    const int parentFd = fdAt(chain, at - 1, rootFd);
    std::uint64_t closesBefore = 0;
    const FolderReach open = rules.shared != nullptr
                                 ? openCountedFolder(*rules.shared, parentFd, step.name, step.seen,
                                                     rules.flags, closesBefore)
                                 : openSeenFolder(parentFd, step.name, step.seen, rules.flags);
    if (outOfDescriptors(open)) {
      // Short of descriptors: the shallower folders held go first, then (with others
      // reading too) the reader waits for one, keeping only the parent.
      if (chain.held.size() > 1) {
        closeHeld(rules, chain.held.front().fd);
        chain.held.erase(chain.held.begin());
        ++chain.firstDepth;
        continue;
      }
      if (rules.shared == nullptr) return open;
      const Shortage shortage =
          awaitDescriptor(*rules.shared, closesBefore, static_cast<int>(chain.held.size()));
      if (shortage == Shortage::GiveUp) return open;
      if (shortage == Shortage::DropHeld) {
        releaseChain(chain, rules);
        at = 1;
      }
      continue;
    }
    if (!open.reached()) return open;
    if (chain.held.empty()) chain.firstDepth = at;
    chain.held.push_back({step.key, open.fd});
    if (chain.held.size() > rules.maxHeld) {
      closeHeld(rules, chain.held.front().fd);
      chain.held.erase(chain.held.begin());
      ++chain.firstDepth;
    }
    ++at;
  }
  return {chain.held.back().fd, 0, false};
}

std::size_t releaseChain(FolderChain& chain, const ChainRules& rules) {
  const std::size_t released = chain.held.size();
  for (const HeldFolder& folder : chain.held) closeHeld(rules, folder.fd);
  chain.held.clear();
  chain.firstDepth = 1;
  return released;
}

}  // namespace fernhollow::app
