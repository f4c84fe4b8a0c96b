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

// The sidecar's extension, without its ".": lower case exactly, no other spelling counts.
inline constexpr std::string_view kSidecarExtension = "cr2";

// The sidecar's name for the JPEG named jpegName (a name, no folder part): its base name,
// "." and kSidecarExtension, in `out`.
void sidecarNameOf(std::string_view jpegName, std::string& out);

// The sidecar path of a JPEG path: same folder, the name of sidecarNameOf.
std::string sidecarPath(std::string_view jpgPath);

}  // namespace fernhollow::app
