#include "app/reference/sidecar_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/matching/sidecar.h"
#include "app/matching/sidecar_examine.h"
#include "app/tree/helper_threads.h"

namespace fernhollow::app {

struct SidecarAhead {
  const PathList* jpgFiles = nullptr;
  SidecarWindow window;
  std::size_t chunks = 0;
  bool withHelpers = false;
  std::atomic<std::size_t> nextChunk{0};  // the first one no helper has taken
  // Rings over the window: each JPEG's outcome, and per chunk its number + 1 once done
  // (waited on directly, so a finished chunk costs a system call only when the matching
  // is waiting for it).
  std::unique_ptr<int[]> outcomes;
  std::unique_ptr<std::atomic<std::uint32_t>[]> finished;

  std::mutex mutex;
  std::condition_variable helpersWake;  // the window moved on
  std::size_t matchingChunk = 0;        // under mutex; chunks before it are consumed
  std::size_t waitingHelpers = 0;

  std::string workingDirectory;  // taken once, for every thread's SidecarFolder
  SidecarFolder matchingFolder;  // for the matching when it examines them itself
};

namespace {

void examineChunk(SidecarAhead& ahead, std::size_t chunk, SidecarFolder& folder) {
  const PathList& jpgFiles = *ahead.jpgFiles;
  const std::size_t begin = chunk * ahead.window.chunk;
  const std::size_t end = std::min(begin + ahead.window.chunk, jpgFiles.size());
  const std::size_t slots = ahead.window.chunk * ahead.window.chunksAhead;
  for (std::size_t i = begin; i < end; ++i) {
    ahead.outcomes[i % slots] = examineSidecarIn(folder, sidecarPath(jpgFiles[i]));
  }
  std::atomic<std::uint32_t>& finished = ahead.finished[chunk % ahead.window.chunksAhead];
  finished.store(static_cast<std::uint32_t>(chunk + 1), std::memory_order_release);
  finished.notify_one();
}

void helperLoop(SidecarAhead& ahead) {
  SidecarFolder folder;
  folder.workingDirectory = ahead.workingDirectory;
  for (;;) {
    const std::size_t chunk = ahead.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= ahead.chunks) break;
    {
      std::unique_lock<std::mutex> lock(ahead.mutex);
      while (chunk >= ahead.matchingChunk + ahead.window.chunksAhead) {
        ++ahead.waitingHelpers;
        ahead.helpersWake.wait(lock);
        --ahead.waitingHelpers;
      }
    }
    examineChunk(ahead, chunk, folder);
  }
  closeSidecarFolder(folder);
}

}  // namespace

SidecarWindow sidecarWindowFor(std::size_t jpgs, std::size_t helpers) {
  constexpr std::size_t kSmallest = 8;
  constexpr std::size_t kLargest = 256;
  constexpr std::size_t kChunksPerHelper = 4;
  SidecarWindow window;
  const std::size_t share = helpers == 0 ? jpgs : jpgs / (helpers * kChunksPerHelper);
  window.chunk = std::clamp(share, kSmallest, kLargest);
  // Every helper a chunk at work and as many again finished, whatever the chunk.
  window.chunksAhead = std::max<std::size_t>(1024, helpers * 8);
  return window;
}

void SidecarAheadDeleter::operator()(SidecarAhead* ahead) const { delete ahead; }

SidecarAheadPtr startSidecarAhead(const PathList& jpgFiles, std::size_t helpers,
                                  SidecarWindow window) {
  SidecarAheadPtr ahead(new SidecarAhead());
  ahead->jpgFiles = &jpgFiles;
  ahead->window = window;
  ahead->workingDirectory = currentWorkingDirectory();
  ahead->matchingFolder.workingDirectory = ahead->workingDirectory;
  ahead->chunks = (jpgFiles.size() + window.chunk - 1) / window.chunk;
  ahead->outcomes.reset(new int[window.chunk * window.chunksAhead]);
  ahead->finished.reset(new std::atomic<std::uint32_t>[window.chunksAhead]);
  for (std::size_t i = 0; i < window.chunksAhead; ++i) ahead->finished[i].store(0);
  // More helpers than chunks would only be woken to find nothing.
  if (helpers > ahead->chunks) helpers = ahead->chunks;
  if (helpers > 0) {
    SidecarAhead* shared = ahead.get();
    ahead->withHelpers = startHelpers(helpers, [shared] { helperLoop(*shared); }) > 0;
  }
  return ahead;
}

int awaitSidecar(SidecarAhead& ahead, std::size_t index) {
  if (!ahead.withHelpers) {
    return examineSidecarIn(ahead.matchingFolder, sidecarPath((*ahead.jpgFiles)[index]));
  }
  const std::size_t chunk = index / ahead.window.chunk;
  if (index % ahead.window.chunk == 0 && chunk > 0) {
    // Done with the chunk before: its slots may be filled again.
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.matchingChunk = chunk;
    if (ahead.waitingHelpers > 0) ahead.helpersWake.notify_all();
  }
  std::atomic<std::uint32_t>& finished = ahead.finished[chunk % ahead.window.chunksAhead];
  const auto done = static_cast<std::uint32_t>(chunk + 1);
  // The slot holds an earlier chunk's mark (or 0) until this one is finished.
  for (std::uint32_t seen = finished.load(std::memory_order_acquire); seen != done;
       seen = finished.load(std::memory_order_acquire)) {
    finished.wait(seen, std::memory_order_acquire);
  }
  return ahead.outcomes[index % (ahead.window.chunk * ahead.window.chunksAhead)];
}

void stopSidecarAhead(SidecarAhead& ahead) {
  if (ahead.withHelpers) awaitHelpers();
  closeSidecarFolder(ahead.matchingFolder);
}

}  // namespace fernhollow::app
