// The two-step way of the tests' reference: the whole JPEG list first, then each JPEG's
// sidecar examined by its path. The program matches as the walk goes
// (findAndMatchJpgFiles); this is what that must tell the same as.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/tree/path_list.h"
#include "app/walk/scan.h"

namespace fernhollow::app {

// A scan with every JPEG's path, in walk order.
struct TwoStepScan : ScanResult {
  PathList jpgFiles;
};

// The JPEG list of the walk (findAndMatchJpgFiles, every JPEG kept), as paths.
TwoStepScan findAllJpgFiles(const std::string& basePath);
TwoStepScan findAllJpgFiles(const std::string& basePath, std::size_t helpers,
                            std::size_t partEntries = kWholeFolders);

// The JPEGs whose sidecar does not exist, in list order. The sidecars are examined on
// helper threads, one per usable CPU, ahead of the matching (sidecar_ahead.h); every
// log line comes from the caller's thread, in list order.
std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles);

// The same with a given number of helpers; with 0 the caller's thread does everything.
std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles, std::size_t helpers);

// The same, as positions in jpgFiles.
std::vector<std::size_t> positionsWithoutRawSidecar(const PathList& jpgFiles);
std::vector<std::size_t> positionsWithoutRawSidecar(const PathList& jpgFiles, std::size_t helpers);

}  // namespace fernhollow::app
