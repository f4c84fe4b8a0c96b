/*
 * Turns a finished walk into a plain list of JPEG paths, then finds the list positions whose
 * sidecar is missing. Of the sidecar functions, those without a helper count use the usable CPUs,
 * and those returning paths map positions back to strings. All of them end in one loop that starts
 * the read-ahead, takes each outcome in list order and stops it.
 */
#include "app/reference/two_step.h"

#include <errno.h>

#include "app/matching/sidecar.h"
#include "app/reference/sidecar_ahead.h"
#include "app/tree/cpu_count.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// The sidecar path is needed for the log lines at debug level and for an error's text;
// otherwise the matching can do without forming it a second time.
bool sidecarPathNeeded(int err) {
  // ENOENT is the ordinary answer for a missing sidecar, so it needs no error text.
  return (err != 0 && err != ENOENT) || logging::enabled(Level::Debug);
}

TwoStepScan listed(ScanResult scan) {
  TwoStepScan result;
  // Only the base part is moved into. From here on the matches and folders must be read from
  // result, not scan.
  static_cast<ScanResult&>(result) = std::move(scan);
  std::string path;
  for (std::size_t i = 0; i < result.matched.size(); ++i) {
    result.matched.pathOf(result.folders, i, path);
    result.jpgFiles.push_back(path);
  }
  return result;
}

}  // namespace

TwoStepScan findAllJpgFiles(const std::string& basePath) {
  return listed(findAndMatchJpgFiles(basePath, true));
}

TwoStepScan findAllJpgFiles(const std::string& basePath, std::size_t helpers,
                            std::size_t partEntries) {
  return listed(findAndMatchJpgFiles(basePath, true, helpers, partEntries));
}

std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles) {
  if (jpgFiles.empty()) return {};
  return getJpegsWithoutRawSideCar(jpgFiles, usableCpuCount());
}

std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles, std::size_t helpers) {
  std::vector<std::string> filesWithMissingSidecar;
  for (const std::size_t i : positionsWithoutRawSidecar(jpgFiles, helpers)) {
    filesWithMissingSidecar.emplace_back(jpgFiles[i]);
  }
  return filesWithMissingSidecar;
}

std::vector<std::size_t> positionsWithoutRawSidecar(const PathList& jpgFiles) {
  if (jpgFiles.empty()) return {};
  return positionsWithoutRawSidecar(jpgFiles, usableCpuCount());
}

std::vector<std::size_t> positionsWithoutRawSidecar(const PathList& jpgFiles, std::size_t helpers) {
  std::vector<std::size_t> missing;
  if (jpgFiles.empty()) return missing;
  // For 3000 JPEGs and 8 helpers the chunk is 3000 / (8 * 4) = 93, which makes 33 chunks.
  const SidecarAheadPtr ahead =
      startSidecarAhead(jpgFiles, helpers, sidecarWindowFor(jpgFiles.size(), helpers));
  const std::string notFormed;
  for (std::size_t i = 0; i < jpgFiles.size(); ++i) {
    const std::string_view jpg = jpgFiles[i];
    // Indexes must rise one by one: entering a new chunk frees the previous chunk's slots for the
    // helpers.
    const int err = awaitSidecar(*ahead, i);
    const ExistsResult sidecar =
        existenceOf(sidecarPathNeeded(err) ? sidecarPath(jpg) : notFormed, err);
    if (logDecision(jpg, sidecar)) missing.push_back(i);
  }
  // Helpers use the read-ahead through a plain pointer, so they must end before it is freed on
  // return.
  stopSidecarAhead(*ahead);
  return missing;
}

}  // namespace fernhollow::app
