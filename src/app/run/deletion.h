// Deleting the JPEGs that lack their sidecar, each reached again from the root's
// descriptor by the folders the scan recorded.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/walk/scan.h"

namespace fernhollow::app {

// Why a JPEG is not deleted when a folder on its way is no longer the one the scan saw:
// the reason in its error text, "remove <path>: <reason>".
inline constexpr std::string_view kFolderReplaced = "directory replaced since the scan";

// Deletes the JPEGs at `positions` in scan.jpgFiles, in order, logging "Deleting %s"
// before each and any failure after it. Each one's folder is reached from the root
// through the folders the scan recorded, every one of them checked to be still the
// folder the scan saw; a folder that is not is not entered. The sidecar is examined
// once more just before the deletion, and a JPEG whose sidecar now exists, or cannot
// be examined, is kept.
void deleteFiles(const ScanResult& scan, const std::vector<std::size_t>& positions);

}  // namespace fernhollow::app
