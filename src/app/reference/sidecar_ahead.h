// Examining the sidecar paths of the JPEG list on helper threads, a bounded window
// ahead of the matching, which takes the outcomes one JPEG after the other.
#pragma once

#include <cstddef>
#include <memory>

#include "app/tree/path_list.h"

namespace fernhollow::app {

// How far the helpers may run ahead: chunks of JPEGs that a helper examines in one go,
// and how many chunks may be finished before the matching has taken them. A helper that
// is held up keeps the matching waiting at its chunk while the others go on filling the
// window, so the window is large.
struct SidecarWindow {
  std::size_t chunk = 256;
  std::size_t chunksAhead = 1024;
};

// The window for `jpgs` JPEGs and that many helpers: chunks large enough that taking one
// costs nothing next to examining it, and small enough that every helper gets several
// (on a network share, hundreds of helpers share a few thousand JPEGs).
SidecarWindow sidecarWindowFor(std::size_t jpgs, std::size_t helpers);

// The read-ahead of one matching. What its threads share (the window's rings, the
// lock) is sidecar_ahead.cc's alone; the matching sees only the outcomes.
struct SidecarAhead;
struct SidecarAheadDeleter {
  void operator()(SidecarAhead* ahead) const;
};
using SidecarAheadPtr = std::unique_ptr<SidecarAhead, SidecarAheadDeleter>;

SidecarAheadPtr startSidecarAhead(const PathList& jpgFiles, std::size_t helpers,
                                  SidecarWindow window = {});

// 0 when the sidecar of jpgFiles[index] could be examined, otherwise the errno. Called
// for index 0, 1, 2, ... in turn.
int awaitSidecar(SidecarAhead& ahead, std::size_t index);

// Returns once no helper touches the read-ahead any more; after the last JPEG.
void stopSidecarAhead(SidecarAhead& ahead);

}  // namespace fernhollow::app
