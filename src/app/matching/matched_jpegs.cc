/*
 * Records what each sidecar examination gave during the walk, then turns the kept results into log
 * lines and a deletion list. noteJpeg appends to three parallel lists, so one index means the same
 * JPEG in each. logMatching runs afterwards, rebuilds each path through pathOf and returns indices
 * into those lists.
 */
#include "app/matching/matched_jpegs.h"

#include <errno.h>

#include "app/matching/sidecar.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// The path of `name` in the JPEG's folder.
std::string besideJpeg(std::string_view jpgPath, std::string_view name) {
  // The slash stays with the folder part: "a/b.jpg" and "b.CR2" give "a/b.CR2".
  const std::size_t slash = jpgPath.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return std::string(jpgPath.substr(0, slash + 1)).append(name);
}

}  // namespace

void MatchedJpegs::pathOf(const FolderTable& table, std::size_t index, std::string& path) const {
  const std::uint32_t folder = folders[index];
  if (folder == kNoFolder) {
    path.assign(names[index]);
  } else {
    // Nothing is inserted between the two, so any separator must already end the prefix.
    path.assign(table.prefix(folder)).append(names[index]);
  }
}

std::size_t noteJpeg(MatchedJpegs& matched, std::uint32_t folder, std::string_view name,
                     int sidecarErr) {
  ++matched.jpegCount;
  if (sidecarErr == ENOENT) ++matched.missingCount;
  // ENOENT is non-zero, so a JPEG counted as missing is also kept, at any log level.
  if (!keeps(matched, sidecarErr)) return SIZE_MAX;
  matched.names.push_back(name);
  matched.folders.push_back(folder);
  matched.sidecarErrs.push_back(sidecarErr);
  return matched.names.size() - 1;
}

std::vector<std::uint32_t> logMatching(const MatchedJpegs& matched, const FolderTable& table) {
  std::vector<std::uint32_t> missing;
  missing.reserve(matched.missingCount);
  // This cursor only moves forward, so the pairs must be in ascending order of JPEG index.
  auto raw = matched.rawsInOtherCase.begin();
  std::string jpg;
  const std::string notFormed;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const int err = matched.sidecarErrs[i];
    matched.pathOf(table, i, jpg);
    // The sidecar's path is formed only for a line that shows it.
    const bool shown = (err != 0 && err != ENOENT) || logging::enabled(Level::Debug);
    const ExistsResult sidecar = existenceOf(shown ? sidecarPath(jpg) : notFormed, err);
    // False for errors such as EACCES too, which keeps those JPEGs off the returned list.
    if (logDecision(jpg, sidecar)) {
      missing.push_back(static_cast<std::uint32_t>(i));
      while (raw != matched.rawsInOtherCase.end() && raw->first < i) ++raw;
      if (raw != matched.rawsInOtherCase.end() && raw->first == i) {
        logging::logf(Level::Warn,
                      "Found %s beside %s, but only a lower-case .cr2 counts as its raw file",
                      besideJpeg(jpg, raw->second), jpg);
      }
    }
  }
  return missing;
}

}  // namespace fernhollow::app
