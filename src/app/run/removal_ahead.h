// The deletions' file-system work on helper threads, a bounded window ahead of the
// deletion loop, which takes the outcomes one JPEG after the other and logs them.
//
// The deletion list comes in walk order, so the JPEGs of one folder follow one another:
// a visit. Its folder is reached from the root once per visit, every folder on the way
// checked against what the scan saw, and the visit's JPEGs are then deleted in parts by
// several helpers through that one descriptor, each just after its sidecar is examined
// once more. Parts are handed out in list order and each is done whole once taken, so
// what has been attempted is always a beginning of the list: a stop (stop_signals.h)
// ends the handing out, and every attempt made has its lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/run/removal.h"
#include "app/walk/scan.h"

namespace fernhollow::app {

struct RemovalWidth {
  std::size_t helpers = 0;
  std::size_t part = 32;        // JPEGs of a visit deleted in one go by one helper
  std::size_t heldFolders = 8;  // folders each helper keeps open on its way down
  // Parts that may be done before the loop has logged them; with part, what a stop, or
  // a SIGKILL, can find done but not yet logged.
  std::size_t partsAhead = 64;
};

// The width for the deletions in the tree the scan read: its helpers, in small parts on
// a slow file system, where each JPEG costs two round trips.
RemovalWidth removalWidthFor(const ScanResult& scan);

struct RemovalAhead;
struct RemovalAheadDeleter {
  void operator()(RemovalAhead* ahead) const;
};
using RemovalAheadPtr = std::unique_ptr<RemovalAhead, RemovalAheadDeleter>;

struct StopTarget;

// Starts the deletion of scan.jpgFiles[positions[i]] for every i; a stop of `stop`
// ends the handing out. The loop itself does what no helper takes.
RemovalAheadPtr startRemovalAhead(const ScanResult& scan, const std::vector<std::size_t>& positions,
                                  const RemovalWidth& width, StopTarget& stop);

// The outcome for positions[index], for index 0, 1, 2, ... in turn; nothing once the
// deletions were stopped before that one was handed out.
std::optional<Removal> awaitRemoval(RemovalAhead& ahead, std::size_t index);

// Returns once no helper touches the deletions any more, every descriptor closed.
void stopRemovalAhead(RemovalAhead& ahead);

}  // namespace fernhollow::app
