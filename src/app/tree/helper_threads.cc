#include "app/tree/helper_threads.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/detached_thread.h"

namespace fernhollow::app {
namespace {

// A helper only makes system calls and sorts names, a few KiB of stack at most; on a
// network share there are hundreds of helpers, and the default stacks of several MiB
// each would reserve gigabytes for nothing. Instrumented builds use more stack per call.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FERNHOLLOW_INSTRUMENTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(FERNHOLLOW_INSTRUMENTED)
constexpr std::size_t kHelperStackBytes = 1024 * 1024;
#else
constexpr std::size_t kHelperStackBytes = 256 * 1024;
#endif

struct Pool {
  std::mutex mutex;
  std::condition_variable taskStarted;
  std::condition_variable taskEnded;
  std::size_t threads = 0;       // made so far; each lives for the rest of the process
  std::uint64_t generation = 0;  // one per startHelpers
  std::size_t taking = 0;        // helpers with index below this run the current task
  bool active = false;           // between startHelpers and the end of awaitHelpers
  std::size_t running = 0;       // of those, the ones that have not returned yet
  std::function<void()> task;
};

// Never destroyed: parked helpers wait on its condition variable until the process ends.
Pool& pool() {
  static Pool* const instance = new Pool();
  return *instance;
}

struct HelperStart {
  std::size_t index;
  std::uint64_t ran;  // the last generation it ran, or the one before its first
};

void* helperMain(void* argument) {
  const HelperStart start = *static_cast<HelperStart*>(argument);
  delete static_cast<HelperStart*>(argument);
  Pool& p = pool();
  std::uint64_t ran = start.ran;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    // A task it has not run, once it is among those taking it: at the start, or when
    // the task is widened to it (widenHelpers).
    p.taskStarted.wait(lock, [&] { return p.generation != ran && start.index < p.taking; });
    ran = p.generation;
    lock.unlock();
    // The task object stays put until awaitHelpers has seen every helper return.
    p.task();
    lock.lock();
    if (--p.running == 0) p.taskEnded.notify_all();
  }
  return nullptr;
}

// Called with the pool's lock held. False when the system refuses another thread.
bool makeHelper(Pool& p, std::uint64_t ran) {
  auto* start = new HelperStart{p.threads, ran};
  if (!base::startDetachedThread(helperMain, start, kHelperStackBytes)) {
    delete start;
    return false;
  }
  ++p.threads;
  return true;
}

}  // namespace

std::size_t startHelpers(std::size_t count, std::function<void()> task) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  while (p.threads < count && makeHelper(p, p.generation)) {
  }
  p.taking = count < p.threads ? count : p.threads;
  if (p.taking == 0) return 0;
  p.running = p.taking;
  p.task = std::move(task);
  p.active = true;
  ++p.generation;
  p.taskStarted.notify_all();
  return p.taking;
}

std::size_t widenHelpers(std::size_t count) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.active || p.running == 0) return p.active ? p.taking : 0;
  // Made for the task under way: their last generation is the one before it.
  while (p.threads < count && makeHelper(p, p.generation - 1)) {
  }
  const std::size_t taking = count < p.threads ? count : p.threads;
  if (taking > p.taking) {
    p.running += taking - p.taking;
    p.taking = taking;
    p.taskStarted.notify_all();
  }
  return p.taking;
}

void awaitHelpers() {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.taskEnded.wait(lock, [&] { return p.running == 0; });
  p.active = false;
  // Whatever the task holds on to is released now, on the caller's thread.
  p.task = nullptr;
}

}  // namespace fernhollow::app
