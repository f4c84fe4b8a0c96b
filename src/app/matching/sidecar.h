// Matching each JPEG against its ".cr2" sidecar.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tree/path_list.h"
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

// The outcome and log line of fileExists for an examination already made: err is 0 or
// the errno it failed with.
ExistsResult existenceOf(const std::string& path, int err);

// Logs what the matching decides for the JPEG at `jpg` from its sidecar's examination:
// kept for an error or an existing sidecar, scheduled for deletion otherwise, which is
// returned.
bool logDecision(std::string_view jpg, const ExistsResult& sidecar);

// The sidecar path of a JPEG path: same folder, base name + ".cr2".
std::string sidecarPath(std::string_view jpgPath);

// The JPEGs whose sidecar does not exist, in list order. The sidecars are examined on
// helper threads, one per usable CPU, ahead of the matching; every log line comes from
// the caller's thread, in list order.
std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles);

// The same with a given number of helpers; with 0 the caller's thread does everything.
std::vector<std::string> getJpegsWithoutRawSideCar(const PathList& jpgFiles, std::size_t helpers);

// The same, as positions in jpgFiles, for the deletion, which needs more of each JPEG
// than its path.
std::vector<std::size_t> positionsWithoutRawSideCar(const PathList& jpgFiles);
std::vector<std::size_t> positionsWithoutRawSideCar(const PathList& jpgFiles, std::size_t helpers);

}  // namespace fernhollow::app
