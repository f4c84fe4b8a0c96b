// The walk of the folder tree under the root that collects the JPEG list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/path_list.h"
#include "base/sys_error.h"

namespace fernhollow::app {

struct ScanResult {
  std::optional<base::FsError> error;  // the scan error; the list is not used then
  PathList jpgFiles;                   // in walk order
};

// Walks basePath depth-first, folder before contents, each folder's names in ascending
// byte order; hidden entries are skipped (hidden folders still entered); collects every
// non-directory whose extension is .jpg or .jpeg in any letter case. Helper threads
// read folders ahead; every visit, log line and decision happens on the caller's thread
// in walk order.
ScanResult findAllJpgFiles(const std::string& basePath);

// The same with a given number of helpers; with 0 the caller's thread does everything.
ScanResult findAllJpgFiles(const std::string& basePath, std::size_t helpers);

}  // namespace fernhollow::app
