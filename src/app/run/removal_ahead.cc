#include "app/run/removal_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/run/stop_signals.h"
#include "app/tree/folder_chain.h"
#include "app/tree/folder_descriptors.h"
#include "app/tree/helper_threads.h"
#include "app/tree/read_ahead_width.h"
#include "base/wake_word.h"

namespace fernhollow::app {
namespace {

// A visit's folder, as its first part finds it.
constexpr std::uint32_t kPending = 0;
constexpr std::uint32_t kReached = 1;
constexpr std::uint32_t kUnreached = 2;

// Waits are for work under way on another thread; the limit only makes them look again.
constexpr std::chrono::milliseconds kLookAgain{100};

}  // namespace

struct Visit {
  std::uint32_t folder = kNoFolder;  // kNoFolder: the root is itself the JPEG
  std::size_t firstPart = 0;
  std::size_t partCount = 0;
  std::atomic<std::uint32_t> state{kPending};
  FolderReach reach;  // set before state leaves kPending
  int sharedFd = -1;  // the folder for the other parts; -1: each reaches it itself
  std::atomic<std::size_t> partsLeft{0};
};

struct Part {
  std::size_t begin = 0;  // into the list
  std::size_t end = 0;
  std::size_t visit = 0;
};

// What one thread needs to do parts: its own way down from the root.
struct Worker {
  FolderChain chain;
  std::string sidecarName;
};

struct RemovalAhead {
  const DeletionList* list = nullptr;
  RemovalWidth width;
  ChainRules rules;
  std::vector<Part> parts;
  std::unique_ptr<Visit[]> visits;
  std::size_t visitCount = 0;
  StopTarget* stop = nullptr;
  bool withHelpers = false;
  // Set once a helper was short of descriptors: the helpers then leave the rest to the
  // loop, whose descriptors theirs were.
  std::atomic<bool> shortage{false};
  std::atomic<std::uint32_t> activeHelpers{0};

  // Rings over the window: each JPEG's outcome, and per part its number + 1 once done.
  std::size_t slots = 0;
  std::unique_ptr<Removal[]> outcomes;
  std::unique_ptr<std::atomic<std::uint64_t>[]> finished;

  std::mutex mutex;
  std::condition_variable windowMoved;
  std::size_t loggedPart = 0;  // under mutex; the parts before it are logged
  std::size_t waitingHelpers = 0;

  // The loop's own.
  std::size_t currentPart = 0;
  Worker loop;
};

namespace {

// The folders from the root's child down to `folder`, for the chain to follow.
void wayTo(const FolderTable& folders, std::uint32_t folder, std::vector<ChainStep>& way) {
  way.resize(folders.records[folder].depth);
  for (std::uint32_t at = folder; folders.records[at].depth > 0; at = folders.records[at].parent) {
    way[folders.records[at].depth - 1] = {at, folders.name(at), folders.records[at].id};
  }
}

// Reaches the folder, every folder on the way checked; short of descriptors, once more
// with none of this thread's own held.
FolderReach reach(RemovalAhead& ahead, Worker& worker, std::uint32_t folder) {
  wayTo(*ahead.list->folders, folder, worker.chain.way);
  FolderReach reached = reachFolder(worker.chain, ahead.list->rootFd, ahead.rules);
  if (outOfDescriptors(reached)) {
    releaseChain(worker.chain, ahead.rules);
    reached = reachFolder(worker.chain, ahead.list->rootFd, ahead.rules);
  }
  return reached;
}

// The visit's folder for a part other than its first: the one its first part reached.
int sharedFolder(RemovalAhead& ahead, Visit& visit, Worker& worker, Removal& unreachedAll) {
  std::uint32_t state;
  while ((state = visit.state.load(std::memory_order_acquire)) == kPending) {
    base::waitForChange(visit.state, kPending, kLookAgain);
  }
  if (state == kUnreached) {
    unreachedAll = unreached(visit.reach);
    return -1;
  }
  if (visit.sharedFd >= 0) return visit.sharedFd;
  // No descriptor could be spared for sharing: this part reaches the folder itself,
  // checked like any visit.
  const FolderReach own = reach(ahead, worker, visit.folder);
  if (!own.reached()) unreachedAll = unreached(own);
  return own.reached() ? own.fd : -1;
}

void doPart(RemovalAhead& ahead, std::size_t index, Worker& worker) {
  const Part& part = ahead.parts[index];
  Visit& visit = ahead.visits[part.visit];
  const DeletionList& list = *ahead.list;
  Removal unreachedAll;
  int fd = -1;
  if (visit.folder == kNoFolder) {
    for (std::size_t i = part.begin; i < part.end; ++i) {
      ahead.outcomes[i % ahead.slots] = removeByPath(list.nameOf(i).data());
    }
  } else {
    if (index == visit.firstPart) {
      visit.reach = reach(ahead, worker, visit.folder);
      if (visit.reach.reached()) {
        fd = visit.reach.fd;
        if (visit.partCount > 1) visit.sharedFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        visit.state.store(kReached, std::memory_order_release);
      } else {
        unreachedAll = unreached(visit.reach);
        if (unreachedAll.kind == RemovalKind::Deferred) ahead.shortage.store(true);
        visit.state.store(kUnreached, std::memory_order_release);
      }
      base::wakeWaiters(visit.state);
    } else {
      fd = sharedFolder(ahead, visit, worker, unreachedAll);
    }
    for (std::size_t i = part.begin; i < part.end; ++i) {
      ahead.outcomes[i % ahead.slots] =
          fd < 0 ? unreachedAll
                 : removeIfRawMissing(fd, list.nameOf(i), worker.sidecarName);
    }
  }
  if (visit.partsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1 && visit.sharedFd >= 0) {
    ::close(visit.sharedFd);
    visit.sharedFd = -1;
  }
  ahead.finished[index % ahead.width.partsAhead].store(index + 1, std::memory_order_release);
  ahead.stop->progress.fetch_add(1, std::memory_order_release);
  base::wakeWaiters(ahead.stop->progress);
}

// Takes the next part to do, unless the deletions were stopped or none is left; what has
// been taken is always a beginning of the parts, and stays so once stopped.
bool takePart(RemovalAhead& ahead, std::size_t& index) {
  std::uint64_t word = ahead.stop->taking.load(std::memory_order_acquire);
  do {
    if ((word & kStopped) != 0 || word >= ahead.parts.size()) return false;
  } while (!ahead.stop->taking.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel));
  index = static_cast<std::size_t>(word);
  return true;
}

void helperLoop(RemovalAhead& ahead) {
  ahead.activeHelpers.fetch_add(1);
  Worker worker;
  for (std::size_t index; !ahead.shortage.load() && takePart(ahead, index);) {
    {
      std::unique_lock<std::mutex> lock(ahead.mutex);
      while (index >= ahead.loggedPart + ahead.width.partsAhead) {
        ++ahead.waitingHelpers;
        ahead.windowMoved.wait(lock);
        --ahead.waitingHelpers;
      }
    }
    doPart(ahead, index, worker);
  }
  releaseChain(worker.chain, ahead.rules);
  ahead.activeHelpers.fetch_sub(1);
  base::wakeWaiters(ahead.activeHelpers);
}

// Short of descriptors itself, the loop has the helpers stop once their part is done and
// close what they hold, and waits for that.
void takeBackDescriptors(RemovalAhead& ahead) {
  ahead.shortage.store(true);
  for (std::uint32_t active; (active = ahead.activeHelpers.load()) > 0;) {
    base::waitForChange(ahead.activeHelpers, active, kLookAgain);
  }
}

// The loop's own attempt at a JPEG that a helper could not make for want of
// descriptors; short of them even once every helper has closed its own, the failure is
// reported.
Removal redo(RemovalAhead& ahead, std::size_t index) {
  const DeletionList& list = *ahead.list;
  FolderReach reached = reach(ahead, ahead.loop, list.folderOf(index));
  if (outOfDescriptors(reached) && ahead.withHelpers) {
    takeBackDescriptors(ahead);
    reached = reach(ahead, ahead.loop, list.folderOf(index));
  }
  if (!reached.reached()) {
    Removal removal = unreached(reached);
    if (removal.kind == RemovalKind::Deferred) removal.kind = RemovalKind::Failed;
    return removal;
  }
  return removeIfRawMissing(reached.fd, list.nameOf(index), ahead.loop.sidecarName);
}

// Whether the loop's current part is done, by a helper or, when none has taken it yet,
// by the loop itself; false once the deletions were stopped before it was handed out.
bool awaitPart(RemovalAhead& ahead) {
  const std::size_t current = ahead.currentPart;
  std::atomic<std::uint64_t>& finished = ahead.finished[current % ahead.width.partsAhead];
  for (;;) {
    const std::uint32_t seen = ahead.stop->progress.load(std::memory_order_acquire);
    if (finished.load(std::memory_order_acquire) == current + 1) return true;
    std::uint64_t word = ahead.stop->taking.load(std::memory_order_acquire);
    if ((word & ~kStopped) <= current) {
      if ((word & kStopped) != 0) return false;
      if (ahead.stop->taking.compare_exchange_strong(word, word + 1, std::memory_order_acq_rel)) {
        doPart(ahead, current, ahead.loop);
        return true;
      }
      continue;
    }
    base::waitForChange(ahead.stop->progress, seen, kLookAgain);
  }
}

}  // namespace

RemovalWidth removalWidthFor(const ScanResult& scan) {
  RemovalWidth width;
  // Where the scan learned its width from the answers, the deletions start from what it
  // came to: a share that sets up a session per request in flight has those sessions
  // open, and more helpers would each wait for one more.
  width.helpers = adapting(scan.learned) ? allowed(scan.learned) : scan.width.helpers;
  width.learned = continuedWidth(scan.learned, 1, scan.width.helpers);
  // Each JPEG costs two calls (its sidecar, its removal): on a slow file system parts of
  // four keep a part's round trips to those of a folder part of the scan.
  width.part = scan.width.partEntries == kWholeFolders ? 32 : 4;
  width.heldFolders = scan.width.heldFolders;
  // Every helper a part at work and as many again done, and some slack for a helper
  // that is held up.
  width.partsAhead = std::max<std::size_t>(8, 4 * width.helpers);
  return width;
}

void RemovalAheadDeleter::operator()(RemovalAhead* ahead) const { delete ahead; }

RemovalAheadPtr startRemovalAhead(const DeletionList& list, const RemovalWidth& width,
                                  StopTarget& stop) {
  RemovalAheadPtr ahead(new RemovalAhead());
  ahead->list = &list;
  ahead->width = width;
  ahead->width.part = std::max<std::size_t>(1, width.part);
  ahead->width.partsAhead = std::max<std::size_t>(1, width.partsAhead);
  ahead->rules = ChainRules{O_PATH, std::max<std::size_t>(1, width.heldFolders), true, nullptr};
  ahead->stop = &stop;

  // Visits: the runs of consecutive JPEGs in one folder; each in parts.
  std::vector<std::size_t> visitStarts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == 0 || list.folderOf(i) != list.folderOf(i - 1)) visitStarts.push_back(i);
  }
  ahead->visitCount = visitStarts.size();
  ahead->visits.reset(new Visit[ahead->visitCount]);
  for (std::size_t v = 0; v < ahead->visitCount; ++v) {
    const std::size_t begin = visitStarts[v];
    const std::size_t end = v + 1 < visitStarts.size() ? visitStarts[v + 1] : list.size();
    Visit& visit = ahead->visits[v];
    visit.folder = list.folderOf(begin);
    visit.firstPart = ahead->parts.size();
    for (std::size_t at = begin; at < end; at += ahead->width.part) {
      ahead->parts.push_back({at, std::min(end, at + ahead->width.part), v});
    }
    visit.partCount = ahead->parts.size() - visit.firstPart;
    visit.partsLeft.store(visit.partCount);
  }

  ahead->slots = ahead->width.part * ahead->width.partsAhead;
  ahead->outcomes.reset(new Removal[ahead->slots]);
  ahead->finished.reset(new std::atomic<std::uint64_t>[ahead->width.partsAhead]);
  for (std::size_t i = 0; i < ahead->width.partsAhead; ++i) ahead->finished[i].store(0);

  // More helpers than parts would only be woken to find nothing.
  const std::size_t helpers = std::min(width.helpers, ahead->parts.size());
  if (helpers > 0) {
    RemovalAhead* shared = ahead.get();
    ahead->withHelpers = startHelpers(helpers, [shared] { helperLoop(*shared); }) > 0;
  }
  return ahead;
}

std::optional<Removal> awaitRemoval(RemovalAhead& ahead, std::size_t index) {
  if (index >= ahead.parts[ahead.currentPart].end) {
    ++ahead.currentPart;
    // The parts before are logged: their slots may be filled again.
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.loggedPart = ahead.currentPart;
    if (ahead.waitingHelpers > 0) ahead.windowMoved.notify_all();
  }
  if (index == ahead.parts[ahead.currentPart].begin && !awaitPart(ahead)) return std::nullopt;
  const Removal removal = ahead.outcomes[index % ahead.slots];
  if (removal.kind == RemovalKind::Deferred) return redo(ahead, index);
  return removal;
}

void stopRemovalAhead(RemovalAhead& ahead) {
  if (ahead.withHelpers) awaitHelpers();
  releaseChain(ahead.loop.chain, ahead.rules);
  // The visits whose later parts were never handed out still hold their folder.
  for (std::size_t v = 0; v < ahead.visitCount; ++v) {
    if (ahead.visits[v].sharedFd >= 0) ::close(ahead.visits[v].sharedFd);
    ahead.visits[v].sharedFd = -1;
  }
}

}  // namespace fernhollow::app
