#include "app/run/removal_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/run/stop_signals.h"
#include "app/tree/folder_chain.h"
#include "app/tree/folder_descriptors.h"
#include "app/tree/helper_threads.h"
#include "app/tree/read_ahead_width.h"
#include "base/process.h"
#include "base/wake_word.h"

namespace fernhollow::app {
namespace {

// A part, as the threads find it.
constexpr std::uint32_t kUntaken = 0;
constexpr std::uint32_t kTaken = 1;
constexpr std::uint32_t kPrepared = 2;  // its folder reached; `known` set

// What the part's folder told before any removal.
enum class Known : std::uint8_t {
  Nothing,    // the removals are to be made
  Unreached,  // the folder could not be reached: `reach` says why, for every JPEG
  Refused,    // no removal can succeed in it: `refused` has each JPEG's outcome
  Deferred,   // the helper lacked descriptors: the loop reaches it itself
};

// Waits are for work under way on another thread; the limit only makes them look again.
constexpr std::chrono::milliseconds kLookAgain{100};

using Clock = std::chrono::steady_clock;

}  // namespace

struct Part {
  std::size_t begin = 0;  // into the list
  std::size_t end = 0;
  std::uint32_t folder = kNoFolder;  // kNoFolder: the root is itself the JPEG
  std::atomic<std::uint32_t> state{kUntaken};
  // Changed when its lines are written, or by a stop; its helper sleeps on it.
  std::atomic<std::uint32_t> linesTick{0};
  std::atomic<std::uint32_t> helperWaits{0};
  // The parts of the visit's batch before this one's, [previousFirst, previousEnd), whose
  // removals come first (empty for the visit's first batch); finished is 1 once this
  // part will remove nothing more.
  std::size_t previousFirst = 0;
  std::size_t previousEnd = 0;
  std::atomic<std::uint32_t> finished{0};
  // Set before state is kPrepared.
  Known known = Known::Nothing;
  FolderReach reach;
  std::unique_ptr<Removal[]> refused;
};

// One JPEG's outcome in the ring over the window; its stamp is the JPEG's index + 1 once
// the outcome is there.
struct Slot {
  Removal removal;
  bool logged = false;  // its lines are written already
  std::atomic<std::uint64_t> stamp{0};
};

// What one thread needs to do parts: its own way down from the root.
struct Worker {
  FolderChain chain;
  std::string sidecarName;
};

struct Deletions {
  const DeletionList* list = nullptr;
  const DeletionLines* lines = nullptr;
  StopTarget* stop = nullptr;
  ChainRules rules;
  std::size_t window = 1;
  std::size_t partCount = 0;
  std::unique_ptr<Part[]> parts;
  std::unique_ptr<Slot[]> slots;

  std::atomic<std::size_t> taking{0};  // parts handed out
  bool withHelpers = false;
  // Set once a helper was short of descriptors: the helpers then leave the rest to the
  // loop, whose descriptors theirs were.
  std::atomic<bool> shortage{false};
  std::atomic<std::uint32_t> activeHelpers{0};
  // Helpers waiting for lines that closed every folder they held, for a loop short of
  // them.
  std::atomic<std::uint32_t> waitingBare{0};
  // The part whose lines the loop writes: the helpers of those before it wait no more.
  std::atomic<std::size_t> writing{0};
  std::atomic<std::uint32_t> loopWaiting{0};

  // Where the width is learned (width_control.h), from what each part's calls took:
  // helpers whose slot is beyond it park, and helpers are made as it grows.
  bool learning = false;
  std::mutex widthMutex;
  WidthControl width;             // under widthMutex
  std::size_t helpersTaking = 0;  // under widthMutex: helpers the task was started or widened to
  std::atomic<std::size_t> allowedNow{1};
  // Changed as the width grows, as the last part is taken and by a stop; parked helpers
  // sleep on it.
  std::atomic<std::uint32_t> widthTick{0};
  std::atomic<std::size_t> nextSlot{0};
  RemovalWidth shape;

  // The loop's own.
  std::size_t reported = 0;  // the outcomes before it are logged
  Worker loop;
};

namespace {

// --- waking

void wakeLoop(Deletions& d) {
  if (d.loopWaiting.load() == 0) return;
  d.stop->loopTick.fetch_add(1);
  base::wakeWaiters(d.stop->loopTick);
}

// Wakes the helper of the part, should it wait for the part's lines.
void wakePartHelper(Part& part) {
  part.linesTick.fetch_add(1);
  if (part.helperWaits.load() != 0) base::wakeWaiters(part.linesTick);
}

// Wakes every helper that may be waiting for lines: those of the parts from the one being
// written to the last taken. Safe in a signal handler.
void wakeAllHelpers(void* context) {
  Deletions& d = *static_cast<Deletions*>(context);
  const std::size_t taken = std::min(d.taking.load(), d.partCount);
  for (std::size_t index = d.writing.load(); index < taken; ++index) wakePartHelper(d.parts[index]);
  d.widthTick.fetch_add(1);
  base::wakeWaiters(d.widthTick);
}

std::uint32_t namedNow(const Deletions& d) { return d.stop->named.load() & kNamedCount; }
bool namingStopped(const Deletions& d) { return (d.stop->named.load() & kNamingStopped) != 0; }

// Marks `count` named JPEGs settled; the last of a stop ends the process here.
void settle(Deletions& d, std::size_t count) {
  if (count == 0) return;
  d.stop->settled.fetch_add(static_cast<std::uint32_t>(count));
  wakeLoop(d);
  endIfStopSettled(*d.stop);
}

// --- reaching folders

// The folders from the root's child down to `folder`, for the chain to follow.
void wayTo(const FolderTable& folders, std::uint32_t folder, std::vector<ChainStep>& way) {
  way.resize(folders.records[folder].depth);
  for (std::uint32_t at = folder; folders.records[at].depth > 0; at = folders.records[at].parent) {
    way[folders.records[at].depth - 1] = {at, folders.name(at), folders.records[at].id};
  }
}

// Reaches the folder, every folder on the way checked from the root down (those held
// open only by an examination each); short of descriptors, once more with none of this
// thread's own held.
FolderReach reach(Deletions& d, Worker& worker, std::uint32_t folder) {
  wayTo(*d.list->folders, folder, worker.chain.way);
  FolderReach reached = reachFolder(worker.chain, d.list->rootFd, d.rules);
  if (outOfDescriptors(reached)) {
    releaseChain(worker.chain, d.rules);
    reached = reachFolder(worker.chain, d.list->rootFd, d.rules);
  }
  return reached;
}

// Everything about the part that can be found out before its lines: its folder, and
// whether removals can succeed in it.
void prepare(Deletions& d, Part& part, Worker& worker) {
  if (part.folder != kNoFolder) {
    part.reach = reach(d, worker, part.folder);
    if (!part.reach.reached()) {
      const Removal removal = unreached(part.reach);
      part.known = removal.kind == RemovalKind::Deferred ? Known::Deferred : Known::Unreached;
      if (part.known == Known::Deferred) d.shortage.store(true);
    } else if (const int refusal = refusalIn(part.reach.fd); refusal != 0) {
      part.known = Known::Refused;
      part.refused.reset(new Removal[part.end - part.begin]);
      for (std::size_t i = part.begin; i < part.end; ++i) {
        part.refused[i - part.begin] =
            refusedRemoval(part.reach.fd, d.list->nameOf(i), worker.sidecarName, refusal);
      }
    }
  }
  part.state.store(kPrepared, std::memory_order_release);
  wakeLoop(d);
}

// The part's JPEG i, its line written: the sidecar once more, then the removal, in the
// folder `fd` (-1 for the root that is itself the JPEG).
Removal removeOne(Deletions& d, Worker& worker, std::size_t i, int fd) {
  if (fd < 0) return removeByPath(d.list->nameOf(i).data());
  return removeIfRawMissing(fd, d.list->nameOf(i), worker.sidecarName);
}

// --- helpers

// Takes the next part, unless none is left. Helpers parked beyond the width learn it
// when the last is taken, and end.
bool takePart(Deletions& d, std::size_t& index) {
  index = d.taking.fetch_add(1);
  if (index >= d.partCount) return false;
  d.parts[index].state.store(kTaken, std::memory_order_relaxed);
  if (d.learning && index + 1 == d.partCount) {
    d.widthTick.fetch_add(1);
    base::wakeWaiters(d.widthTick);
  }
  return true;
}

bool nothingLeftToTake(const Deletions& d) {
  return d.shortage.load() || namingStopped(d) || d.taking.load() >= d.partCount;
}

bool withinWidth(const Deletions& d, std::size_t slot) {
  return !d.learning || slot < d.allowedNow.load();
}

// A helper beyond the width waits, holding no folder, until the width comes to it or
// nothing is left to take. It counts as bare meanwhile: a loop short of descriptors
// waits for it no more than for a helper waiting for lines.
void parkBeyondWidth(Deletions& d, Worker& worker, std::size_t slot) {
  if (withinWidth(d, slot) || nothingLeftToTake(d)) return;
  releaseChain(worker.chain, d.rules);
  d.waitingBare.fetch_add(1);
  wakeLoop(d);
  for (;;) {
    const std::uint32_t seen = d.widthTick.load();
    if (withinWidth(d, slot) || nothingLeftToTake(d)) break;
    base::waitForChange(d.widthTick, seen, kLookAgain);
  }
  d.waitingBare.fetch_sub(1);
  wakeLoop(d);
}

// The calls of a part: its way checked, and each JPEG's sidecar examined and removed.
std::uint64_t callsOf(std::size_t jpegs) { return 1 + 2 * static_cast<std::uint64_t>(jpegs); }

// The calls of the parts not handed out yet: the width grows no more once they are too
// few to pay for slots that take long to set up.
std::uint64_t callsLeft(const Deletions& d) {
  const std::size_t taken = d.taking.load();
  if (taken >= d.partCount) return 0;
  const std::size_t jpegs = d.list->size() - d.parts[taken].begin;
  return callsOf(jpegs) + (d.partCount - taken - 1);
}

// The calls a part made came back, after `took` on this thread: the width learns from
// them, and where it grew, helpers parked beyond it go on and those still missing are
// made.
void reportAnswers(Deletions& d, std::uint64_t calls, nanoseconds took, std::size_t slot) {
  if (!d.learning || calls == 0) return;
  std::unique_lock<std::mutex> lock(d.widthMutex);
  const std::size_t before = allowed(d.width);
  expectWork(d.width, callsLeft(d));
  onAnswers(d.width, calls, took, Clock::now().time_since_epoch(), slot);
  const std::size_t now = allowed(d.width);
  if (now == before) return;
  d.allowedNow.store(now);
  if (now < before) return;
  d.widthTick.fetch_add(1);
  base::wakeWaiters(d.widthTick);
  if (now <= d.helpersTaking || nothingLeftToTake(d)) return;
  // Counted as active before they run, as at the start.
  const std::size_t adding = std::min(now, d.partCount) - std::min(d.helpersTaking, d.partCount);
  d.activeHelpers.fetch_add(static_cast<std::uint32_t>(adding));
  const std::size_t wanted = d.helpersTaking + adding;
  const std::size_t taking = widenHelpers(wanted);
  // Short of threads, the helpers there are do the work.
  const std::size_t made = taking > d.helpersTaking ? taking - d.helpersTaking : 0;
  if (made < adding) d.activeHelpers.fetch_sub(static_cast<std::uint32_t>(adding - made));
  d.helpersTaking = std::max(d.helpersTaking, taking);
  if (made < adding) wakeLoop(d);
}

// Marks the part done with removing.
void finish(Part& part) {
  part.finished.store(1);
  base::wakeWaiters(part.finished);
}

// Waits until the visit's batch before this part's has done its removals: a visit's
// batches remove one after the other, each part checking the way to the folder first, so
// that a folder moved during its visit loses at most the batch under way when it went.
void awaitPrevious(Deletions& d, const Part& part) {
  for (std::size_t index = part.previousFirst; index < part.previousEnd; ++index) {
    Part& before = d.parts[index];
    while (before.finished.load() == 0) base::waitForChange(before.finished, 0, kLookAgain);
  }
}

// Waits until the lines of the part are written, or no more will be; returns how far
// they are (at most end). Should the loop run short of descriptors meanwhile, the
// helper closes the folders it holds, so that the loop is not kept waiting for them.
std::size_t awaitLines(Deletions& d, Worker& worker, Part& part, bool& waited) {
  const std::size_t end = part.end;
  waited = false;
  bool bare = false;
  for (;;) {
    const std::uint32_t named = d.stop->named.load();
    if ((named & kNamedCount) >= end || (named & kNamingStopped) != 0) {
      if (bare) d.waitingBare.fetch_sub(1);
      return std::min<std::size_t>(end, named & kNamedCount);
    }
    waited = true;
    if (!bare && d.shortage.load()) {
      releaseChain(worker.chain, d.rules);
      bare = true;
      d.waitingBare.fetch_add(1);
      wakeLoop(d);
    }
    part.helperWaits.store(1);
    const std::uint32_t seen = part.linesTick.load();
    const std::uint32_t again = d.stop->named.load();
    if ((again & kNamedCount) < end && (again & kNamingStopped) == 0) {
      base::waitForChange(part.linesTick, seen, kLookAgain);
    }
    part.helperWaits.store(0);
  }
}

// A part whose outcomes are not known beforehand: each of its JPEGs removed once its
// line is written, and only then. `took` is what its preparing took on this thread; the
// width learns from that and the removals, not from the waits for lines.
void removePart(Deletions& d, Part& part, Worker& worker, std::size_t slot, nanoseconds took) {
  bool waited = false;
  const std::size_t named = awaitLines(d, worker, part, waited);
  const std::size_t last = std::min(part.end, std::max(part.begin, named));
  // Stopped before any of its lines: nothing to remove, nor to wait for.
  if (last == part.begin) {
    finish(part);
    return;
  }
  awaitPrevious(d, part);
  waited = waited || part.previousEnd > part.previousFirst;
  const Clock::time_point began = d.learning ? Clock::now() : Clock::time_point{};
  int fd = -1;
  Removal unreachedAll;
  bool reached = true;
  if (part.folder != kNoFolder) {
    if (part.known == Known::Deferred) {
      reached = false;
      unreachedAll = {RemovalKind::Deferred, part.reach.err};
    } else {
      // After a wait for the lines the folder may have moved meanwhile: the way from the
      // root is checked once more, by an examination per folder held.
      if (waited) part.reach = reach(d, worker, part.folder);
      reached = part.reach.reached();
      if (reached) {
        fd = part.reach.fd;
      } else {
        unreachedAll = unreached(part.reach);
        if (unreachedAll.kind == RemovalKind::Deferred) d.shortage.store(true);
      }
    }
  }
  for (std::size_t i = part.begin; i < last; ++i) {
    Slot& slot = d.slots[i % d.window];
    slot.removal = reached ? removeOne(d, worker, i, fd) : unreachedAll;
    slot.logged = false;
    slot.stamp.store(i + 1, std::memory_order_release);
  }
  if (d.learning) took += Clock::now() - began;
  finish(part);
  settle(d, last - part.begin);
  reportAnswers(d, callsOf(last - part.begin), took, slot);
}

void helperLoop(Deletions& d) {
  Worker worker;
  const std::size_t slot = d.nextSlot.fetch_add(1);
  for (std::size_t index;;) {
    parkBeyondWidth(d, worker, slot);
    if (d.shortage.load() || namingStopped(d) || !takePart(d, index)) break;
    Part& part = d.parts[index];
    const Clock::time_point began = d.learning ? Clock::now() : Clock::time_point{};
    prepare(d, part, worker);
    const nanoseconds took = d.learning ? Clock::now() - began : nanoseconds(0);
    // Known before the lines: the loop logs those outcomes itself.
    if (part.known == Known::Unreached || part.known == Known::Refused) {
      finish(part);
      reportAnswers(d, 1, took, slot);
      continue;
    }
    removePart(d, part, worker, slot, took);
  }
  releaseChain(worker.chain, d.rules);
  d.activeHelpers.fetch_sub(1);
  wakeLoop(d);
}

// --- the loop

// Sleeps until a helper may have changed what `ready` looks at.
template <typename Ready>
void awaitLoopPlain(Deletions& d, Ready ready) {
  while (!ready()) {
    d.loopWaiting.store(1);
    const std::uint32_t seen = d.stop->loopTick.load();
    if (!ready()) base::waitForChange(d.stop->loopTick, seen, kLookAgain);
    d.loopWaiting.store(0);
  }
}

// Short of descriptors itself, the loop has the helpers stop once their part is done,
// or close what they hold while they wait for its lines, and waits for that.
void takeBackDescriptors(Deletions& d) {
  d.shortage.store(true);
  wakeAllHelpers(&d);
  awaitLoopPlain(d, [&] { return d.activeHelpers.load() == d.waitingBare.load(); });
}

// The loop's own attempt at a JPEG that a helper could not make for want of
// descriptors; short of them even once every helper has closed its own, the failure is
// reported.
Removal redo(Deletions& d, std::size_t index) {
  const DeletionList& list = *d.list;
  FolderReach reached = reach(d, d.loop, list.folderOf(index));
  if (outOfDescriptors(reached) && d.withHelpers) {
    takeBackDescriptors(d);
    reached = reach(d, d.loop, list.folderOf(index));
  }
  if (!reached.reached()) {
    Removal removal = unreached(reached);
    if (removal.kind == RemovalKind::Deferred) removal.kind = RemovalKind::Failed;
    return removal;
  }
  return removeIfRawMissing(reached.fd, list.nameOf(index), d.loop.sidecarName);
}

// A logging call of the loop's, unless a stop was asked for: the stop may end the process
// while the call is under way, its line written or not.
template <typename Write>
bool logged(Deletions& d, Write write) {
  d.stop->loopLogging.store(1);
  if (d.stop->signal.load() != 0) {
    d.stop->loopLogging.store(0);
    return false;
  }
  write();
  d.stop->loopLogging.store(0);
  return true;
}

[[noreturn]] void endAfterStop(Deletions& d);

// Logs the outcomes that have come in, in list order; ends the process after a stop.
void logArrived(Deletions& d, bool redoDeferred) {
  const std::size_t named = namedNow(d);
  while (d.reported < named) {
    Slot& slot = d.slots[d.reported % d.window];
    if (slot.stamp.load(std::memory_order_acquire) != d.reported + 1) return;
    if (!slot.logged) {
      Removal removal = slot.removal;
      if (removal.kind == RemovalKind::Deferred && redoDeferred) removal = redo(d, d.reported);
      if (removal.kind != RemovalKind::Deleted &&
          !logged(d, [&] { d.lines->outcome(d.reported, removal); })) {
        endAfterStop(d);
      }
    }
    ++d.reported;
  }
}

// Sleeps until a helper or a stop may have changed what `ready` looks at.
template <typename Ready>
void awaitLoop(Deletions& d, Ready ready) {
  while (!ready()) {
    if (d.stop->signal.load() != 0) endAfterStop(d);
    d.loopWaiting.store(1);
    const std::uint32_t seen = d.stop->loopTick.load();
    if (!ready() && d.stop->signal.load() == 0) {
      base::waitForChange(d.stop->loopTick, seen, kLookAgain);
    }
    d.loopWaiting.store(0);
    logArrived(d, true);
  }
}

// After a stop: the outcomes that come in while removals named are still under way are
// logged; once none is, the process ends by the signal, with what is left unlogged.
void endAfterStop(Deletions& d) {
  StopTarget& stop = *d.stop;
  for (;;) {
    stop.loopLogging.store(1);
    const std::uint32_t named = stop.named.load() & kNamedCount;
    const std::uint32_t settled = stop.settled.load();
    if (static_cast<std::int32_t>(named - settled) <= 0) {
      base::endBySignal(static_cast<int>(stop.signal.load()));
    }
    // Under way still: whoever settles the last one ends the process should this line
    // be held by its output.
    bool wrote = false;
    if (d.reported < named) {
      Slot& slot = d.slots[d.reported % d.window];
      if (slot.stamp.load(std::memory_order_acquire) == d.reported + 1) {
        if (!slot.logged && slot.removal.kind != RemovalKind::Deleted) {
          d.lines->outcome(d.reported, slot.removal);
        }
        ++d.reported;
        wrote = true;
      }
    }
    stop.loopLogging.store(0);
    if (wrote) continue;
    d.loopWaiting.store(1);
    const std::uint32_t seen = stop.loopTick.load();
    if (static_cast<std::int32_t>((stop.named.load() & kNamedCount) - stop.settled.load()) > 0) {
      base::waitForChange(stop.loopTick, seen, kLookAgain);
    }
    d.loopWaiting.store(0);
  }
}

// Names JPEG i: its line is written, and from now on it may be removed. False when a stop
// came first: the line may be out, but the JPEG is not named and stays.
bool name(Deletions& d, std::size_t i) {
  std::uint32_t expected = static_cast<std::uint32_t>(i);
  return d.stop->named.compare_exchange_strong(expected, static_cast<std::uint32_t>(i + 1));
}

// How far the loop's lines may run ahead of the outcomes now.
std::size_t linesAhead(const Deletions& d) {
  return d.learning ? linesAheadFor(d.shape, d.allowedNow.load()) : d.window;
}

// Whether the loop must do the part itself: no helper is left to take it.
bool loopTakes(Deletions& d, std::size_t index) {
  if (d.withHelpers && !d.shortage.load() && d.activeHelpers.load() > 0) return false;
  std::size_t expected = index;
  if (d.parts[index].state.load(std::memory_order_acquire) != kUntaken) return false;
  return d.taking.compare_exchange_strong(expected, index + 1);
}

// The part the loop does itself: reached, then each JPEG's line, removal and outcome in
// turn, as without any helper.
void doOwnPart(Deletions& d, Part& part) {
  d.parts[&part - d.parts.get()].state.store(kTaken, std::memory_order_relaxed);
  awaitPrevious(d, part);
  prepare(d, part, d.loop);
  const bool known = part.known == Known::Unreached || part.known == Known::Refused;
  for (std::size_t i = part.begin; i < part.end; ++i) {
    awaitLoop(d, [&] { return i < d.reported + linesAhead(d); });
    Removal removal;
    if (known) {
      removal = part.known == Known::Refused ? part.refused[i - part.begin] : unreached(part.reach);
    }
    if (!logged(d, [&] { d.lines->deleting(i); })) endAfterStop(d);
    if (!name(d, i)) endAfterStop(d);
    if (!known) {
      if (part.folder == kNoFolder) {
        removal = removeByPath(d.list->nameOf(i).data());
      } else if (part.known == Known::Deferred) {
        removal = redo(d, i);
      } else {
        removal = removeIfRawMissing(part.reach.fd, d.list->nameOf(i), d.loop.sidecarName);
      }
    }
    settle(d, 1);
    Slot& slot = d.slots[i % d.window];
    slot.removal = removal;
    slot.logged = true;
    slot.stamp.store(i + 1, std::memory_order_release);
    if (removal.kind != RemovalKind::Deleted && !logged(d, [&] { d.lines->outcome(i, removal); })) {
      endAfterStop(d);
    }
    logArrived(d, true);
  }
  finish(part);
}

// A part a helper took: its lines, with the outcomes known beforehand right after each.
void writePartLines(Deletions& d, Part& part) {
  d.writing.store(static_cast<std::size_t>(&part - d.parts.get()));
  awaitLoop(d, [&] { return part.state.load(std::memory_order_acquire) == kPrepared; });
  const bool known = part.known == Known::Unreached || part.known == Known::Refused;
  for (std::size_t i = part.begin; i < part.end; ++i) {
    awaitLoop(d, [&] { return i < d.reported + linesAhead(d); });
    if (!known) {
      if (!logged(d, [&] { d.lines->deleting(i); })) endAfterStop(d);
      if (!name(d, i)) endAfterStop(d);
      // A helper waits for the whole part's lines.
      if (i + 1 == part.end) wakePartHelper(part);
      logArrived(d, true);
      continue;
    }
    const Removal removal =
        part.known == Known::Refused ? part.refused[i - part.begin] : unreached(part.reach);
    Slot& slot = d.slots[i % d.window];
    slot.removal = removal;
    slot.logged = true;
    slot.stamp.store(i + 1, std::memory_order_release);
    bool stopped = false;
    if (!logged(d, [&] {
          d.lines->deleting(i);
          if (!name(d, i)) {
            stopped = true;
            return;
          }
          // Nothing to wait for: a stop that came meanwhile ends the process here.
          settle(d, 1);
          d.lines->outcome(i, removal);
        })) {
      endAfterStop(d);
    }
    if (stopped) endAfterStop(d);
  }
}

}  // namespace

std::size_t deletionStart(const WidthControl& scan) {
  const std::size_t learned = allowed(scan);
  if (!adapting(scan) || scan.rate <= 0 || scan.baseline == nanoseconds::max()) return learned;
  // The requests the share answered side by side, as the last window's rate at the
  // quickest answers tells (rate times delay), twice over as room to grow, as BBR keeps
  // twice the bandwidth-delay product in flight.
  const double answeredSideBySide =
      scan.rate * std::chrono::duration<double>(scan.baseline).count();
  auto start = static_cast<std::size_t>(std::ceil(2 * answeredSideBySide));
  // And no more than the scan kept at work at its most: a share that sets up a session
  // for each request in flight has that many open, and each one more costs a set-up the
  // deletions, far shorter than the scan, may never earn back.
  if (scan.mostAtWork > 0) {
    start = std::min(start, static_cast<std::size_t>(std::ceil(scan.mostAtWork)));
  }
  return std::clamp(start, std::min(kStartWidth, learned), learned);
}

std::size_t linesAheadFor(const RemovalWidth& width, std::size_t inFlight) {
  const std::size_t part = std::max<std::size_t>(1, width.part);
  const std::size_t most = std::max<std::size_t>(2, width.partsAhead);
  return part * std::clamp<std::size_t>(2 * inFlight + 2, 2, most);
}

RemovalWidth removalWidthFor(const ScanResult& scan) {
  RemovalWidth width;
  // Where the scan learned its width from the answers, the deletions go on from what it
  // learned, within what the scan was allowed.
  width.helpers = scan.width.helpers;
  width.learned = continuedWidth(scan.learned, 1, scan.width.helpers, deletionStart(scan.learned));
  // Each JPEG costs two calls (its sidecar, its removal), and a part a check of the way
  // to its folder: on a slow file system parts of four, several of one batch at once.
  width.part = scan.width.partEntries == kWholeFolders ? kBatch : 4;
  width.heldFolders = scan.width.heldFolders;
  // Every helper a part at work and one more ready, as far as the window allows: it is
  // what an outcome line may lag behind its JPEG's line.
  width.partsAhead =
      std::clamp<std::size_t>(2 * width.helpers + 2, 2, kMostLinesAhead / width.part);
  return width;
}

WidthControl runDeletions(const DeletionList& list, const RemovalWidth& width, StopTarget& stop,
                          const DeletionLines& lines) {
  // Never destroyed: a stop's handler may be waking its helpers on another thread while
  // the loop returns. One loop a process, and the process ends right after it.
  static Deletions* const kept = new Deletions();
  Deletions& d = *kept;
  d.list = &list;
  d.lines = &lines;
  d.stop = &stop;
  const std::size_t part = std::max<std::size_t>(1, width.part);
  d.window = std::max<std::size_t>(part, part * std::max<std::size_t>(1, width.partsAhead));
  d.rules = ChainRules{O_PATH, std::max<std::size_t>(1, width.heldFolders), true, nullptr};
  d.shape = width;
  d.learning = adapting(width.learned) && width.helpers > 1;
  d.width = d.learning ? width.learned : fixedWidth(width.helpers);
  d.allowedNow.store(allowed(d.width));

  // Parts: the runs of consecutive JPEGs in one folder (visits), cut to `part`, grouped
  // in batches of kBatch JPEGs that remove one after the other.
  const std::size_t batch = std::max(part, kBatch / part * part);
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t count = 0;
    for (std::size_t visit = 0; visit < list.size();) {
      std::size_t visitEnd = visit + 1;
      while (visitEnd < list.size() && list.folderOf(visitEnd) == list.folderOf(visit)) ++visitEnd;
      std::size_t batchFirst = count, previousFirst = count, previousEnd = count;
      for (std::size_t begin = visit; begin < visitEnd; begin += part, ++count) {
        if (begin > visit && (begin - visit) % batch == 0) {
          previousFirst = batchFirst;
          previousEnd = count;
          batchFirst = count;
        }
        if (pass == 0) continue;
        Part& p = d.parts[count];
        p.begin = begin;
        p.end = std::min(visitEnd, begin + part);
        p.folder = list.folderOf(visit);
        p.previousFirst = previousFirst;
        p.previousEnd = previousEnd;
      }
      visit = visitEnd;
    }
    if (pass == 0) {
      d.partCount = count;
      d.parts.reset(new Part[count]);
    }
  }
  d.slots.reset(new Slot[d.window]);
  stop.wakeContext.store(&d);
  stop.wakeHelpers.store(wakeAllHelpers);

  // More helpers than parts would only be woken to find nothing. Counted as active from
  // the start, so that the loop never takes a part for want of a helper not yet running.
  // Where the width is learned, the helpers beyond it are made as it grows.
  const std::size_t helpers = std::min(d.learning ? allowed(d.width) : width.helpers, d.partCount);
  if (helpers > 0) {
    Deletions* shared = &d;
    std::lock_guard<std::mutex> lock(d.widthMutex);
    d.activeHelpers.store(static_cast<std::uint32_t>(helpers));
    const std::size_t started = startHelpers(helpers, [shared] { helperLoop(*shared); });
    d.activeHelpers.fetch_sub(static_cast<std::uint32_t>(helpers - started));
    d.withHelpers = started > 0;
    d.helpersTaking = started;
  }

  for (std::size_t index = 0; index < d.partCount; ++index) {
    Part& p = d.parts[index];
    if (loopTakes(d, index)) {
      doOwnPart(d, p);
    } else {
      writePartLines(d, p);
    }
  }
  awaitLoop(d, [&] { return d.reported >= list.size(); });
  if (d.withHelpers) awaitHelpers();
  releaseChain(d.loop.chain, d.rules);
  std::lock_guard<std::mutex> lock(d.widthMutex);
  return d.width;
}

}  // namespace fernhollow::app
