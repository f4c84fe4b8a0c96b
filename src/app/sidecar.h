// Matching each JPEG against its ".cr2" sidecar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace fernhollow::app {

// fn without its last extension: "a.b.JPG" gives "a.b", "name" stays "name".
std::string_view filenameWithoutExtension(std::string_view fn);

struct ExistsResult {
  bool exists = false;
  std::optional<base::FsError> error;  // set only when !exists
};

// Examines path following links; logs "file %s exists", "file %s does not exist" or
// "file %s stat error: %v" at debug level.
ExistsResult fileExists(const std::string& path);

// The sidecar path of a JPEG path: same folder, base name + ".cr2".
std::string sidecarPath(std::string_view jpgPath);

// The JPEGs whose sidecar does not exist, in list order.
std::vector<std::string> getJpegsWithoutRawSideCar(const std::vector<std::string>& jpgFiles);

}  // namespace fernhollow::app
