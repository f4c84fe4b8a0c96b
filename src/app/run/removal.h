// The file-system work of deleting one JPEG, whoever does it: the sidecar examined once
// more in the JPEG's folder, then the entry removed, both relative to the folder's open
// descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/tree/folder_open.h"

namespace fernhollow::app {

enum class RemovalKind : std::uint8_t {
  Deleted,
  Failed,           // the folder could not be reached, or the removal failed: err
  FolderReplaced,   // a folder on the way is no longer the one the scan saw
  RawAppeared,      // the sidecar exists by now: the JPEG is kept
  RawUnexaminable,  // the sidecar cannot be examined (err): the JPEG is kept
  Deferred,         // the helper lacked descriptors; not attempted
};

struct Removal {
  RemovalKind kind = RemovalKind::Deferred;
  int err = 0;
};

// Deletes `name` in the open folder folderFd if its sidecar is still missing, examined
// following a symbolic link, as the matching examined it. The name's data() is followed
// by a NUL (a path's last element); sidecarName is scratch.
Removal removeIfRawMissing(int folderFd, std::string_view name, std::string& sidecarName);

// For a root that is itself the JPEG: no folder below the root is on its way.
Removal removeByPath(const char* path);

// What a folder that could not be reached means for its JPEGs.
Removal unreached(const FolderReach& reach);

}  // namespace fernhollow::app
