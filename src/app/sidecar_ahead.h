// Examining the sidecar paths of the JPEG list on helper threads, a bounded window
// ahead of the matching, which takes the outcomes one JPEG after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/path_list.h"
#include "app/sidecar_examine.h"

namespace fernhollow::app {

// How far the helpers may run ahead: chunks of JPEGs that a helper examines in one go,
// and how many chunks may be finished before the matching has taken them. A helper that
// is held up keeps the matching waiting at its chunk while the others go on filling the
// window, so the window is large.
struct SidecarWindow {
  std::size_t chunk = 256;
  std::size_t chunksAhead = 1024;
};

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

std::unique_ptr<SidecarAhead> startSidecarAhead(const PathList& jpgFiles, std::size_t helpers,
                                                SidecarWindow window = {});

// 0 when the sidecar of jpgFiles[index] could be examined, otherwise the errno. Called
// for index 0, 1, 2, ... in turn.
int awaitSidecar(SidecarAhead& ahead, std::size_t index);

// Returns once no helper touches the read-ahead any more; after the last JPEG.
void stopSidecarAhead(SidecarAhead& ahead);

}  // namespace fernhollow::app
