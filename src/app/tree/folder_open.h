// Opening a folder below the root the way the walk saw it: by its name in its parent's
// open descriptor, never through a symbolic link, and only if it is still the folder
// (device and inode) that its parent's listing examined.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace fernhollow::app {

struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FolderId&) const = default;
};

FolderId folderIdOf(const struct stat& st);

// What reaching a folder came to.
struct FolderReach {
  int fd = -1;            // the open folder; -1 unless opened
  int err = 0;            // the system's errno when it refused
  bool replaced = false;  // the name now stands for a symbolic link or another folder

  bool reached() const { return err == 0 && !replaced; }
};

// Opens `name` in the open folder parentFd with `flags` (O_RDONLY to read it, O_PATH
// only to reach what is in it) and checks that it is `seen`.
FolderReach openSeenFolder(int parentFd, const char* name, FolderId seen, int flags);

// Whether `name` in parentFd is still `seen`, for a folder held open since it was.
FolderReach checkSeenFolder(int parentFd, const char* name, FolderId seen);

}  // namespace fernhollow::app
