#include "app/walk/folder_ahead.h"

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "app/tree/folder_chain.h"
#include "app/tree/folder_descriptors.h"
#include "app/tree/helper_threads.h"
#include "app/tree/width_control.h"

namespace fernhollow::app {
namespace {

// What a thread that reads folders keeps between them.
struct FolderReader {
  ReadScratch scratch;
  FolderChain chain;
  std::size_t slot = kNoSlot;  // where the width is learned: the helper's, from 0 on
};

using Clock = std::chrono::steady_clock;

nanoseconds sinceStart(Clock::time_point at) {
  return std::chrono::duration_cast<nanoseconds>(at.time_since_epoch());
}

// The requests that examining entries [begin, end) of a listing made, about: one per
// entry, and one per sidecar examined with it.
std::size_t requestsOf(const FolderListing& listing, std::size_t begin, std::size_t end) {
  std::size_t requests = end - begin;
  for (std::size_t i = begin; i < end; ++i)
    requests += listing.entries[i].sidecarErr != kNotExamined;
  return requests;
}

struct WalkOrder {
  bool operator()(const FolderJob* a, const FolderJob* b) const { return walkOrderBefore(a, b); }
};

// Part `index` of a folder examined in parts: its entries from index * partEntries on.
struct Part {
  FolderJob* job;
  std::size_t index;
};

// A folder's parts one after the other, folders in walk order: the folder the walk
// needs soonest is finished first.
struct PartOrder {
  bool operator()(const Part& a, const Part& b) const {
    if (a.job != b.job) return walkOrderBefore(a.job, b.job);
    return a.index < b.index;
  }
};

}  // namespace

struct FolderAhead {
  std::mutex mutex;
  std::condition_variable helpersWake;  // work came in, room came free, or stop
  std::condition_variable jobFinished;  // for the walk waiting on a running job
  std::condition_variable partsDone;    // for readers waiting on the parts of theirs
  std::set<FolderJob*, WalkOrder> pending;
  std::set<Part, PartOrder> pendingParts;  // taken before any folder is read
  std::size_t partEntries = kWholeFolders;
  std::atomic<bool> withHelpers{false};
  std::size_t aheadCost = 0;  // of finished jobs the walk has not reached
  std::size_t aheadBound = 0;
  std::size_t idleHelpers = 0;
  // The requests in flight, learned while the walk goes where the width is not fixed:
  // helpers beyond the width allowed park, and helpers are made as it grows.
  WidthControl width;
  bool learning = false;  // fixed from the start
  // What the finished listings held and what their answers were, for the work left.
  std::uint64_t foldersListed = 0;
  std::uint64_t entriesListed = 0;
  std::uint64_t answersTold = 0;
  std::size_t nextSlot = 0;       // for the next helper to start
  std::size_t helpersTaking = 0;  // helpers the task was started or widened to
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

namespace {

// The descriptor of the job's folder, reached through the reader's chain; -1 when it
// cannot be opened or is no longer the folder its parent's listing examined, which is
// passed over alike.
// The folder's descriptor, or -1 with the system's errno (0 for a folder that is no
// longer the one examined) in `err`.
int openJob(FolderAhead& ahead, const FolderJob& job, FolderReader& reader, int& err) {
  err = 0;
  if (job.parent == nullptr) return ahead.rootFolder.fd;
  FolderChain& chain = reader.chain;
  chain.way.resize(job.depth);
  for (const FolderJob* at = &job; at->parent != nullptr; at = at->parent) {
    chain.way[at->depth - 1] = {at->key, at->name, at->id};
  }
  const FolderReach reach = reachFolder(chain, ahead.rootFolder.childrenFd, ahead.chainRules);
  err = reach.err;
  return reach.reached() ? reach.fd : -1;
}

// The answers still to come as far as the walk can tell: the parts waiting and the
// folders waiting, each as large as the folders listed so far, at the answers an entry
// took so far. Nothing is known of the folders below those waiting, so this is low
// where most of the tree is still to be found: the width then holds back only while
// what is known left is short against the time a growth takes to be taken up.
// Called with the lock held.
void tellAnswers(FolderAhead& ahead, std::uint64_t count, nanoseconds took, nanoseconds at,
                 std::size_t slot) {
  ahead.answersTold += count;
  if (ahead.foldersListed > 0 && ahead.entriesListed > 0) {
    const double perEntry =
        static_cast<double>(ahead.answersTold) / static_cast<double>(ahead.entriesListed);
    const double perFolder =
        static_cast<double>(ahead.entriesListed) / static_cast<double>(ahead.foldersListed);
    const double entries = static_cast<double>(ahead.pendingParts.size() * ahead.partEntries) +
                           static_cast<double>(ahead.pending.size()) * perFolder;
    expectWork(ahead.width, static_cast<std::uint64_t>(entries * perEntry) + 1);
  }
  onAnswers(ahead.width, count, took, at, slot);
}

// Called with the lock held; drops it meanwhile.
void examinePart(FolderAhead& ahead, const Part& part, std::unique_lock<std::mutex>& lock,
                 std::size_t slot) {
  FolderJob& job = *part.job;
  lock.unlock();
  const std::size_t begin = part.index * ahead.partEntries;
  const std::size_t size = job.listing.entries.size();
  const std::size_t end = size - begin > ahead.partEntries ? begin + ahead.partEntries : size;
  // Where the width is learned, the answers are told in slices of a small part's size:
  // a part larger than that (where a folder's lookups come one by one) would otherwise
  // make windows long, and the width slow to learn.
  const std::size_t slice = ahead.learning ? kSlowPartEntries : ahead.partEntries;
  for (std::size_t from = begin; from < end;) {
    // Past an entry that failed, nothing is looked at: the walk ends there.
    if (from >= job.firstFailed.load(std::memory_order_relaxed)) break;
    const std::size_t to = end - from > slice ? from + slice : end;
    const Clock::time_point began = ahead.learning ? Clock::now() : Clock::time_point{};
    const std::size_t failed =
        examineEntries(job.listedFd, job.source, job.listing, from, to, ahead.stopFlag);
    if (ahead.learning) {
      const std::size_t examined = requestsOf(job.listing, from, to);
      const Clock::time_point ended = Clock::now();
      lock.lock();
      if (examined > 0) tellAnswers(ahead, examined, ended - began, sinceStart(ended), slot);
      lock.unlock();
    }
    if (failed != to) {
      std::size_t known = job.firstFailed.load(std::memory_order_relaxed);
      while (failed < known && !job.firstFailed.compare_exchange_weak(known, failed)) {
      }
      break;
    }
    from = to;
  }
  lock.lock();
  // The lock hands what the part wrote to the reader that settles the listing.
  if (--job.partsLeft == 0) ahead.partsDone.notify_all();
}

// The first pending part, of the given job only unless that is nullptr.
bool takePart(FolderAhead& ahead, const FolderJob* only, Part& part) {
  auto first = ahead.pendingParts.begin();
  if (only != nullptr) {
    first = ahead.pendingParts.lower_bound(Part{const_cast<FolderJob*>(only), 0});
    if (first != ahead.pendingParts.end() && first->job != only) first = ahead.pendingParts.end();
  }
  if (first == ahead.pendingParts.end()) return false;
  part = *first;
  ahead.pendingParts.erase(first);
  return true;
}

// Examines the entries of the job's folder, open as fd: whole, or in parts that helpers
// take up while the reader examines the first and then whatever parts are left (the
// walk only those of its own folder). Returns once every part is done, so fd stays open
// as long as anyone examines in it.
// Whether it examined them whole.
bool examineJob(FolderAhead& ahead, FolderJob& job, int fd, bool forTheWalk, std::size_t slot) {
  const std::size_t size = job.listing.entries.size();
  if (!ahead.withHelpers.load(std::memory_order_relaxed) || size <= ahead.partEntries) {
    examineEntries(fd, job.source, job.listing, 0, size, ahead.stopFlag);
    return true;
  }
  job.listedFd = fd;
  const std::size_t parts = (size + ahead.partEntries - 1) / ahead.partEntries;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  job.partsLeft = static_cast<std::uint32_t>(parts);
  if (!ahead.stopped) {
    for (std::size_t index = 1; index < parts; ++index) ahead.pendingParts.insert({&job, index});
    if (ahead.learning && ahead.idleHelpers > 0) {
      ahead.helpersWake.notify_all();
    } else {
      for (std::size_t i = 1; i < parts && i <= ahead.idleHelpers; ++i)
        ahead.helpersWake.notify_one();
    }
    // The walk may be waiting for this very folder, and can examine parts of it.
    if (ahead.walkWaiting) ahead.jobFinished.notify_one();
  } else {
    job.partsLeft = 1;
  }
  examinePart(ahead, Part{&job, 0}, lock, slot);
  Part part{};
  while (job.partsLeft > 0) {
    if (takePart(ahead, forTheWalk ? &job : nullptr, part)) {
      examinePart(ahead, part, lock, slot);
    } else {
      ahead.partsDone.wait(lock);
    }
  }
  job.listedFd = -1;
  return false;
}

// Opens and reads the job's folder, then makes the jobs of its subfolders. The folder
// stays open in the reader's chain, for the subfolders. Runs without the lock: nobody
// else touches a running job but those examining its parts, which are done when this
// returns.
void readJob(FolderAhead& ahead, FolderJob& job, FolderReader& reader, bool forTheWalk) {
  int err = 0;
  const Clock::time_point began = ahead.learning ? Clock::now() : Clock::time_point{};
  Clock::time_point measured = began;
  // Opening it (open, fstat) and reading its names, at least one call more.
  job.answers = 3;
  const int fd = openJob(ahead, job, reader, err);
  if (fd < 0) {
    job.listing.listed = false;
    job.listing.err = err;
  } else {
    job.source = FolderSource{job.childPrefix};
    job.source.matchSidecars = ahead.rootFolder.matchSidecars;
    job.source.sidecarsByPath = ahead.rootFolder.sidecarsByPath;
    if (job.parent == nullptr) {
      job.source.examineIn = ahead.rootFolder.childrenFd;
      job.source.examineErr = ahead.rootFolder.childrenErr;
    }
    readFolderNames(fd, reader.scratch, job.listing);
    if (ahead.learning) measured = Clock::now();
    if (job.listing.listed) {
      // The parts count their answers themselves.
      if (examineJob(ahead, job, fd, forTheWalk, reader.slot)) {
        if (ahead.learning) job.answers += requestsOf(job.listing, 0, job.listing.entries.size());
        if (ahead.learning) measured = Clock::now();
      }
      settleListing(job.source, job.listing);
    }
  }
  // A folder that could not be opened answered too.
  if (ahead.learning && measured == began) measured = Clock::now();
  job.took = measured - began;
  job.answeredAt = sinceStart(measured);
  job.cost = job.listing.entries.size() + 1;
  if (!job.listing.listed || ahead.stopFlag.load(std::memory_order_relaxed)) return;
  const FolderListing& listing = job.listing;
  std::uint64_t key = ahead.nextKey.fetch_add(listing.folderIds.size(), std::memory_order_relaxed);
  for (const FolderEntry& entry : listing.entries) {
    if (entry.kind != EntryKind::Folder) continue;
    auto sub = std::make_unique<FolderJob>();
    sub->parent = &job;
    sub->depth = job.depth + 1;
    sub->ordinal = static_cast<std::uint32_t>(job.subfolders.size());
    sub->key = key++;
    sub->name = listing.names.data() + entry.nameAt;
    sub->id = listing.folderIds[job.subfolders.size()];
    const std::string_view name = listing.name(entry);
    sub->childPrefix.reserve(job.childPrefix.size() + name.size() + 1);
    sub->childPrefix.append(job.childPrefix).append(name).push_back('/');
    job.subfolders.push_back(std::move(sub));
  }
}

// Before a reader waits for work or for a job: a reader short of descriptors waits on
// readers at work, which close theirs, never on one that is waiting itself. Called
// with the lock held; drops it meanwhile.
void releaseBeforeWaiting(FolderAhead& ahead, FolderReader& reader,
                          std::unique_lock<std::mutex>& lock) {
  if (reader.chain.held.empty()) return;
  lock.unlock();
  releaseChain(reader.chain, ahead.chainRules);
  lock.lock();
}

// Called with the lock held.
void finishJob(FolderAhead& ahead, FolderJob& job, std::size_t slot) {
  if (ahead.learning) {
    ++ahead.foldersListed;
    ahead.entriesListed += job.listing.entries.size();
    tellAnswers(ahead, job.answers, job.took, job.answeredAt, slot);
  }
  std::size_t added = 0;
  if (!ahead.stopped) {
    for (const auto& sub : job.subfolders) ahead.pending.insert(sub.get());
    added = job.subfolders.size();
  }
  ahead.aheadCost += job.cost;
  job.state = FolderJob::State::Done;
  job.done.store(true, std::memory_order_release);
  if (ahead.walkWaiting) ahead.jobFinished.notify_one();
  // Where the width is learned, a helper woken may be one beyond it, which waits on.
  if (ahead.learning && added > 0 && ahead.idleHelpers > 0) {
    ahead.helpersWake.notify_all();
    return;
  }
  for (std::size_t i = 0; i < added && i < ahead.idleHelpers; ++i) ahead.helpersWake.notify_one();
}

// Whether a helper has something to do: a part, or a folder to read while the walk is
// not too far behind; and, where the width is learned, the helper's slot within it.
// Called with the lock held.
bool workWaiting(const FolderAhead& ahead, std::size_t slot) {
  if (ahead.learning && slot >= allowed(ahead.width)) return false;
  return !ahead.pendingParts.empty() ||
         (!ahead.pending.empty() && ahead.aheadCost < ahead.aheadBound);
}

// After answers came in: helpers parked for want of room are woken, and made, as far as
// the width now allows. Called by a helper with the lock held; drops it meanwhile.
void followWidth(FolderAhead& ahead, std::size_t allowedBefore,
                 std::unique_lock<std::mutex>& lock) {
  const std::size_t now = allowed(ahead.width);
  if (now <= allowedBefore) return;
  if (ahead.idleHelpers > 0) ahead.helpersWake.notify_all();
  if (now <= ahead.helpersTaking || ahead.stopped) return;
  ahead.helpersTaking = now;
  lock.unlock();
  const std::size_t taking = widenHelpers(now);
  lock.lock();
  // Short of threads, the helpers there are do the work.
  if (taking < ahead.helpersTaking) ahead.helpersTaking = taking;
}

void helperLoop(FolderAhead& ahead) {
  FolderReader reader;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  reader.slot = ahead.nextSlot++;
  for (;;) {
    while (!ahead.stopped && !workWaiting(ahead, reader.slot)) {
      releaseBeforeWaiting(ahead, reader, lock);
      if (ahead.stopped || workWaiting(ahead, reader.slot)) break;
      // Within the width but with nothing to do: no wait on the file system holds it.
      if (ahead.learning && reader.slot < allowed(ahead.width)) onIdle(ahead.width, reader.slot);
      ++ahead.idleHelpers;
      ahead.helpersWake.wait(lock);
      --ahead.idleHelpers;
    }
    if (ahead.stopped) break;
    const std::size_t allowedBefore = allowed(ahead.width);
    Part part{};
    if (takePart(ahead, nullptr, part)) {
      examinePart(ahead, part, lock, reader.slot);
    } else {
      FolderJob* job = *ahead.pending.begin();
      ahead.pending.erase(ahead.pending.begin());
      job->state = FolderJob::State::Running;
      lock.unlock();
      readJob(ahead, *job, reader, false);
      if (othersWaitForDescriptors(ahead.descriptors)) releaseChain(reader.chain, ahead.chainRules);
      lock.lock();
      finishJob(ahead, *job, reader.slot);
    }
    if (ahead.learning) followWidth(ahead, allowedBefore, lock);
  }
  lock.unlock();
  releaseChain(reader.chain, ahead.chainRules);
}

}  // namespace

bool walkOrderBefore(const FolderJob* a, const FolderJob* b) {
  if (a == b) return false;
  // Lift the deeper one to the other's depth; meeting the other there means it is an
  // ancestor, which comes first.
  std::uint32_t depthA = a->depth;
  std::uint32_t depthB = b->depth;
  for (; depthA > depthB; --depthA) {
    a = a->parent;
    if (a == b) return false;
  }
  for (; depthB > depthA; --depthB) {
    b = b->parent;
    if (a == b) return true;
  }
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  return a->ordinal < b->ordinal;
}

void FolderAheadDeleter::operator()(FolderAhead* ahead) const { delete ahead; }

FolderAheadPtr startFolderAhead(const RootFolder& root, const ReadAheadWidth& width,
                                std::size_t aheadBound) {
  FolderAheadPtr ahead(new FolderAhead());
  ahead->learning = width.learnFrom > 0 && width.helpers > 1;
  ahead->width =
      ahead->learning ? learnedWidth(width.learnFrom, 1, width.helpers) : fixedWidth(width.helpers);
  const std::size_t helpers = ahead->learning ? allowed(ahead->width) : width.helpers;
  ahead->aheadBound = aheadBound;
  ahead->partEntries = width.partEntries == 0 ? 1 : width.partEntries;
  ahead->rootFolder = root;
  // On top of the root, which every chain starts from.
  ahead->chainRules = {O_RDONLY, width.heldFolders == 0 ? 1 : width.heldFolders, false,
                       &ahead->descriptors};
  ahead->root = std::make_unique<FolderJob>();
  ahead->root->childPrefix.assign(root.childPrefix);
  ahead->root->id = root.id;
  ahead->pending.insert(ahead->root.get());
  if (helpers > 0) {
    FolderAhead* shared = ahead.get();
    // Parts are worth handing out only to helpers, but they come out right whoever
    // examines them: a folder split before it turns out that none could be started is
    // examined part by part by its reader.
    ahead->withHelpers.store(true, std::memory_order_relaxed);
    ahead->helpersTaking = startHelpers(helpers, [shared] { helperLoop(*shared); });
    if (ahead->helpersTaking == 0) ahead->withHelpers.store(false, std::memory_order_relaxed);
  }
  return ahead;
}

FolderJob& rootJob(FolderAhead& ahead) { return *ahead.root; }

const FolderListing& awaitFolder(FolderAhead& ahead, FolderJob& job) {
  std::unique_lock<std::mutex> lock(ahead.mutex);
  if (job.state == FolderJob::State::Pending) {
    // Nobody has started it: reading it here is quicker than waking someone to.
    ahead.pending.erase(&job);
    job.state = FolderJob::State::Running;
    lock.unlock();
    readJob(ahead, job, ahead.walkReader, true);
    if (othersWaitForDescriptors(ahead.descriptors)) {
      releaseChain(ahead.walkReader.chain, ahead.chainRules);
    }
    lock.lock();
    finishJob(ahead, job, kNoSlot);
  } else {
    Part part{};
    while (!job.done.load(std::memory_order_acquire)) {
      // Rather than wait for helpers to get to the parts of this folder, examine them.
      if (takePart(ahead, &job, part)) {
        examinePart(ahead, part, lock, kNoSlot);
        continue;
      }
      releaseBeforeWaiting(ahead, ahead.walkReader, lock);
      if (job.done.load(std::memory_order_acquire)) break;
      if (takePart(ahead, &job, part)) {
        examinePart(ahead, part, lock, kNoSlot);
        continue;
      }
      ahead.walkWaiting = true;
      ahead.jobFinished.wait(lock);
    }
    ahead.walkWaiting = false;
  }
  const bool wasFull = ahead.aheadCost >= ahead.aheadBound;
  ahead.aheadCost -= job.cost;
  if (wasFull && ahead.aheadCost < ahead.aheadBound && ahead.idleHelpers > 0) {
    ahead.helpersWake.notify_all();
  }
  return job.listing;
}

void stopFolderAhead(FolderAhead& ahead) {
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.stopped = true;
    ahead.stopFlag.store(true, std::memory_order_relaxed);
    ahead.pending.clear();
    // Parts nobody has taken are dropped; whoever waits on their folder goes on.
    for (const Part& part : ahead.pendingParts) {
      if (--part.job->partsLeft == 0) ahead.partsDone.notify_all();
    }
    ahead.pendingParts.clear();
    ahead.helpersWake.notify_all();
  }
  // Before waiting for the helpers: one of them may be waiting for a descriptor, and with
  // few to be had only the walk's own folders can give it one.
  releaseChain(ahead.walkReader.chain, ahead.chainRules);
  awaitHelpers();
}

const WidthControl& learnedWidthOf(const FolderAhead& ahead) { return ahead.width; }

}  // namespace fernhollow::app
