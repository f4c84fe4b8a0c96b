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
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/matching/matched_jpegs.h"
#include "app/run/removal.h"
#include "app/tree/folder_table.h"
#include "app/tree/width_control.h"
#include "app/walk/scan.h"

namespace fernhollow::app {

// The JPEGs to delete, in list order: where each is, and its path for the log.
struct DeletionList {
  const FolderTable* folders = nullptr;
  int rootFd = -1;  // every folder of the table is reached from it
  const MatchedJpegs* matched = nullptr;
  std::vector<std::uint32_t> indices;  // into matched

  std::size_t size() const { return indices.size(); }
  std::uint32_t folderOf(std::size_t i) const { return matched->folders[indices[i]]; }
  // Its name in its folder, followed by a NUL; for one without a folder (kNoFolder) the
  // whole path.
  std::string_view nameOf(std::size_t i) const { return matched->names[indices[i]]; }
  void pathOf(std::size_t i, std::string& path) const { matched->pathOf(*folders, indices[i], path); }
};

struct RemovalWidth {
  std::size_t helpers = 0;
  std::size_t part = 32;        // JPEGs of a visit deleted in one go by one helper
  std::size_t heldFolders = 8;  // folders each helper keeps open on its way down
  // Parts that may be done before the loop has logged them; with part, what a stop, or
  // a SIGKILL, can find done but not yet logged.
  std::size_t partsAhead = 64;
  // The width the scan learned, to go on adapting from (width_control.h): allowed() is
  // the helpers at work, onAnswers() what each part answered (two calls per JPEG: its
  // sidecar, its removal). Today's loop starts `helpers` from allowed() and keeps them.
  WidthControl learned;
};

// The width for the deletions in the tree the scan read: its helpers, or the width it
// learned where it learned one, in small parts on a slow file system, where each JPEG
// costs two round trips.
RemovalWidth removalWidthFor(const ScanResult& scan);

struct RemovalAhead;
struct RemovalAheadDeleter {
  void operator()(RemovalAhead* ahead) const;
};
using RemovalAheadPtr = std::unique_ptr<RemovalAhead, RemovalAheadDeleter>;

struct StopTarget;

// Starts the deletion of every JPEG of the list; a stop of `stop` ends the handing out.
// The loop itself does what no helper takes.
RemovalAheadPtr startRemovalAhead(const DeletionList& list, const RemovalWidth& width,
                                  StopTarget& stop);

// The outcome for the list's JPEG `index`, for index 0, 1, 2, ... in turn; nothing once
// the deletions were stopped before that one was handed out.
std::optional<Removal> awaitRemoval(RemovalAhead& ahead, std::size_t index);

// Returns once no helper touches the deletions any more, every descriptor closed.
void stopRemovalAhead(RemovalAhead& ahead);

}  // namespace fernhollow::app
