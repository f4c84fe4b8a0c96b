// The JPEGs of a walk as the run needs them once the walk is over: each sidecar is
// examined as the walk goes, and what is kept is only what a log line or the deletion
// will need. At info level and above that is the JPEGs without their sidecar and those
// whose sidecar could not be examined; a JPEG that keeps its sidecar is only counted.
// At debug level every JPEG has lines of its own, and every one is kept. Each is kept
// compactly: its folder once, in the folder table, and its name packed with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tree/folder_table.h"
#include "app/tree/path_list.h"

namespace fernhollow::app {

struct MatchedJpegs {
  // In list order: the name (for a JPEG with no folder, kNoFolder, the whole path: a
  // root that is itself the JPEG), its folder in the table, and what examining its
  // sidecar gave: 0, or the errno (ENOENT: no sidecar).
  PathList names;
  std::vector<std::uint32_t> folders;
  std::vector<int> sidecarErrs;
  // For the JPEGs without sidecar beside a RAW file whose ".cr2" is in another letter
  // case: the JPEG's index here and that file's name, in list order.
  std::vector<std::pair<std::size_t, std::string>> rawsInOtherCase;
  std::size_t jpegCount = 0;     // every JPEG the walk collected
  std::size_t missingCount = 0;  // of those, the ones without sidecar
  bool everyJpeg = false;        // whether every JPEG is kept, or only the ones above

  std::size_t size() const { return names.size(); }
  // The path as the walk formed it, in `path`.
  void pathOf(const FolderTable& table, std::size_t index, std::string& path) const;
};

// Whether a JPEG whose sidecar examination gave sidecarErr is kept, not only counted.
inline bool keeps(const MatchedJpegs& matched, int sidecarErr) {
  return matched.everyJpeg || sidecarErr != 0;
}

// Notes a JPEG the walk collected, keeping it if the log or the deletion needs it.
// Returns its index, or SIZE_MAX when only counted.
std::size_t noteJpeg(MatchedJpegs& matched, std::uint32_t folder, std::string_view name,
                     int sidecarErr);

// Writes, for each JPEG kept, in list order, the lines of the matching (at debug level
// the existence line, then the decision line, and the warning of a RAW file in another
// letter case), and returns the indices of the JPEGs without sidecar.
std::vector<std::uint32_t> logMatching(const MatchedJpegs& matched, const FolderTable& table);

}  // namespace fernhollow::app
