// The walk of the folder tree under the root that collects the JPEG list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/sys_error.h"

namespace fernhollow::app {

struct ScanResult {
  std::optional<base::FsError> error;  // the scan error; the list is not used then
  std::vector<std::string> jpgFiles;   // in walk order
};

// Walks basePath depth-first, folder before contents, each folder's names in ascending
// byte order; hidden entries are skipped (hidden folders still entered); collects every
// non-directory whose extension is .jpg or .jpeg in any letter case.
ScanResult findAllJpgFiles(const std::string& basePath);

}  // namespace fernhollow::app
