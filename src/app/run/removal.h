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

// The errno that every removal in the open folder folderFd would fail with, found
// without removing anything: EACCES or EPERM when the process may not write in it
// (the kernel's own permission check, as the removal would make it), EROFS on a file
// system mounted read-only; 0 when removals may be tried.
int refusalIn(int folderFd);

// What removeIfRawMissing would come to in a folder whose removals all fail with
// `refusal` (refusalIn), with only the examinations made: the sidecar's, as before a
// removal, and the JPEG's own, since a name that is gone makes the removal fail with
// "no such file or directory" before the permission is checked.
Removal refusedRemoval(int folderFd, std::string_view name, std::string& sidecarName, int refusal);

// For a root that is itself the JPEG: no folder below the root is on its way.
Removal removeByPath(const char* path);

// What a folder that could not be reached means for its JPEGs.
Removal unreached(const FolderReach& reach);

}  // namespace fernhollow::app
