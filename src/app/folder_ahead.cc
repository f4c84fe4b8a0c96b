/*
 * Reads the folders of a tree ahead of a walk that asks for them one by one. Each finished job
 * puts its subfolders into the pending set; helpers take the first job there, and awaitFolder
 * waits for a job already started or reads an unstarted one itself. The pending set, job states
 * and cost change under one mutex, while the reading runs unlocked on a job marked Running.
 * Helpers keep a bare pointer to the FolderAhead, so it must outlive them.
 */
#include "app/folder_ahead.h"

#include "app/helper_threads.h"

namespace fernhollow::app {
namespace {

// Opens, reads and closes the job's folder, then makes the jobs of its subfolders.
// Runs without the lock: nobody else touches a running job.
void readJob(FolderAhead& ahead, FolderJob& job, ReadScratch& scratch) {
  const int fd = openSharedFolder(ahead.descriptors, job.openPath.c_str());
  if (fd < 0) {
    job.listing.listed = false;
  } else {
    const FolderSource source{job.openPath, job.childPrefix, job.byChildPath};
    readOpenFolder(fd, source, scratch, job.listing, ahead.stopFlag);
    closeSharedFolder(ahead.descriptors, fd);
  }
  // The extra 1 makes an empty or unopened folder count too. Set before the early return, because
  // finishJob adds it in any case.
  job.cost = job.listing.entries.size() + 1;
  if (!job.listing.listed || ahead.stopFlag.load(std::memory_order_relaxed)) return;
  for (const FolderEntry& entry : job.listing.entries) {
    if (entry.kind != EntryKind::Folder) continue;
    auto sub = std::make_unique<FolderJob>();
    sub->parent = &job;
    sub->depth = job.depth + 1;
    // Counts subfolders only, taken before the push: the third one gets 2. walkOrderBefore orders
    // siblings by it.
    sub->ordinal = static_cast<std::uint32_t>(job.subfolders.size());
    const std::string_view name = job.listing.name(entry);
    sub->openPath.reserve(job.childPrefix.size() + name.size());
    sub->openPath.append(job.childPrefix).append(name);
    sub->childPrefix.reserve(sub->openPath.size() + 1);
    sub->childPrefix.append(sub->openPath).push_back('/');
    job.subfolders.push_back(std::move(sub));
  }
}

// Called with the lock held.
void finishJob(FolderAhead& ahead, FolderJob& job) {
  std::size_t added = 0;
  if (!ahead.stopped) {
    for (const auto& sub : job.subfolders) ahead.pending.insert(sub.get());
    added = job.subfolders.size();
  }
  ahead.aheadCost += job.cost;
  job.state = FolderJob::State::Done;
  job.done.store(true, std::memory_order_release);
  if (ahead.walkWaiting) ahead.jobFinished.notify_one();
  // Wakes no more helpers than there are new jobs or sleepers: three jobs and one idle helper make
  // one call.
  for (std::size_t i = 0; i < added && i < ahead.idleHelpers; ++i) ahead.helpersWake.notify_one();
}

void helperLoop(FolderAhead& ahead) {
  ReadScratch scratch;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  for (;;) {
    // Only finished, uncollected listings count towards the bound, so jobs already running can
    // carry the cost past it.
    while (!ahead.stopped && (ahead.pending.empty() || ahead.aheadCost >= ahead.aheadBound)) {
      ++ahead.idleHelpers;
      ahead.helpersWake.wait(lock);
      --ahead.idleHelpers;
    }
    if (ahead.stopped) return;
    FolderJob* job = *ahead.pending.begin();
    ahead.pending.erase(ahead.pending.begin());
    job->state = FolderJob::State::Running;
    lock.unlock();
    readJob(ahead, *job, scratch);
    lock.lock();
    finishJob(ahead, *job);
  }
}

}  // namespace

bool walkOrderBefore(const FolderJob* a, const FolderJob* b) {
  // A job is not before itself, as an ordered set's comparison requires.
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
  // Climbs until both are siblings. For x/a and y/b that is x and y, whose ordinals decide.
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  return a->ordinal < b->ordinal;
}

std::unique_ptr<FolderAhead> startFolderAhead(const FolderSource& root, std::size_t helpers,
                                              std::size_t aheadBound) {
  auto ahead = std::make_unique<FolderAhead>();
  ahead->aheadBound = aheadBound;
  ahead->root = std::make_unique<FolderJob>();
  ahead->root->openPath.assign(root.openPath);
  ahead->root->childPrefix.assign(root.childPrefix);
  ahead->root->byChildPath = root.byChildPath;
  // Needs no lock, as no helper is running yet.
  ahead->pending.insert(ahead->root.get());
  if (helpers > 0) {
    FolderAhead* shared = ahead.get();
    startHelpers(helpers, [shared] { helperLoop(*shared); });
  }
  return ahead;
}

const FolderListing& awaitFolder(FolderAhead& ahead, FolderJob& job) {
  std::unique_lock<std::mutex> lock(ahead.mutex);
  if (job.state == FolderJob::State::Pending) {
    // Nobody has started it: reading it here is quicker than waking someone to.
    ahead.pending.erase(&job);
    job.state = FolderJob::State::Running;
    lock.unlock();
    readJob(ahead, job, ahead.walkScratch);
    lock.lock();
    finishJob(ahead, job);
  } else {
    while (!job.done.load(std::memory_order_acquire)) {
      // finishJob signals for whichever job ends, so the loop tests this job's own flag again.
      ahead.walkWaiting = true;
      ahead.jobFinished.wait(lock);
    }
    ahead.walkWaiting = false;
  }
  // Collecting a job gives its cost back, so each job may be awaited once. With a bound of 100,
  // going from 120 to 90 wakes the helpers; from 80 to 50 none was held by the bound.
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
    ahead.helpersWake.notify_all();
  }
  // Outside the lock, because helpers need the mutex to see the stop and return.
  awaitHelpers();
}

}  // namespace fernhollow::app
