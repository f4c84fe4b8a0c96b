// The deletion loop: the lines on the loop's thread, the deletions on helpers, each made
// only once its "Deleting" line has been written.
//
// The deletion list comes in walk order, so the JPEGs of one folder follow one another:
// a visit, cut into parts. Helpers take the parts in list order. For each a helper first
// reaches the part's folder from the root, every folder on the way checked against what
// the scan saw; nothing is removed yet, so this can run ahead of the lines. What that
// finds out before any removal (a folder no longer the one scanned, one the process may
// not write in) gives the part's outcomes at once, and the loop writes each of them right
// after its JPEG's line. Otherwise the helper waits until the loop has written the part's
// lines and the visit's batch before (kBatch JPEGs) has done its removals, checks the way
// from the root once more, and only then examines each sidecar once more and removes
// each JPEG: a folder moved during its visit loses at most the batch under way as it
// went.
//
// The loop writes lines ahead of the outcomes by at most a window of JPEGs, so an
// outcome learned only by the removal (a failure, a RAW file that appeared) is logged
// before the line of the JPEG `window` places after its own. A JPEG is never removed
// before its line was written, whatever ends the process; a stop (stop_signals.h) ends
// it once the removals already named are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  void pathOf(std::size_t i, std::string& path) const {
    matched->pathOf(*folders, indices[i], path);
  }
};

// How wide the deletions go: decided in one place (removalWidthFor), so that it can be
// fed from elsewhere.
struct RemovalWidth {
  std::size_t helpers = 0;      // the most; where the width is learned, made as it grows
  std::size_t part = 32;        // JPEGs of a visit deleted in one go by one helper
  std::size_t heldFolders = 8;  // folders each helper keeps open on its way down
  // Parts whose lines may be written before what came of them is known, with the widest
  // width; a narrower one keeps fewer ahead (linesAheadFor).
  std::size_t partsAhead = 8;
  // The width the scan learned (width_control.h): the deletions start from allowed() and
  // go on learning from their own answers, within `helpers`.
  WidthControl learned;

  // The window: how many lines ahead of an outcome the loop may be.
  std::size_t window() const { return part * partsAhead; }
};

// A visit's JPEGs remove in batches of this many, one batch after the other: what a
// folder moved during its visit can lose where it went.
inline constexpr std::size_t kBatch = 32;

// The most JPEGs the window may span, whatever the helpers: it bounds how far an outcome
// line can follow its JPEG's "Deleting" line.
inline constexpr std::size_t kMostLinesAhead = 1024;

// The width for the deletions in the tree the scan read: its helpers, or the width it
// learned where it learned one, in small parts on a slow file system, where each JPEG
// costs two round trips.
RemovalWidth removalWidthFor(const ScanResult& scan);

// Where the deletions' width starts, after a scan that learned `scan`: its width,
// but no more than twice the requests its share was seen to answer side by side. A
// walk's slots with nothing to do let the width grow past what it had in flight, and a
// share that sets up a session per request in flight has only that many open: the
// deletions, whose calls go out side by side, would each wait for one more.
std::size_t deletionStart(const WidthControl& scan);

// How many lines the loop may write ahead of the oldest outcome not yet in, with
// `inFlight` parts allowed at once: each helper a part at work and one more ready, never
// under two parts (a part's helper waits for all its lines) nor over the window.
std::size_t linesAheadFor(const RemovalWidth& width, std::size_t inFlight);

// How the loop writes its lines.
struct DeletionLines {
  std::function<void(std::size_t index)> deleting;
  // For every outcome but a deletion made.
  std::function<void(std::size_t index, const Removal& removal)> outcome;
};

struct StopTarget;

// Deletes the JPEGs of the list, writing their lines through `lines`. Returns once all
// are done, with the width as it ended; after a stop of `stop` it ends the process by the
// stop's signal instead, as soon as the removals already named are made.
WidthControl runDeletions(const DeletionList& list, const RemovalWidth& width, StopTarget& stop,
                          const DeletionLines& lines);

}  // namespace fernhollow::app
