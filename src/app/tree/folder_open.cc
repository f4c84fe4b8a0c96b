#include "app/tree/folder_open.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/eintr.h"

namespace fernhollow::app {
namespace {

// What stands at `name` now, when it is not the folder that was seen. A symbolic link
// in its place would have led the walk out of the tree, and another folder would be
// one the walk never examined: both are reported as a replaced folder. Whatever else
// the system answers (the name is gone, no search permission) is its own error.
FolderReach judge(const struct stat& st, FolderId seen) {
  FolderReach reach;
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    reach.err = ENOTDIR;
  } else {
    reach.replaced = S_ISLNK(st.st_mode) || folderIdOf(st) != seen;
  }
  return reach;
}

}  // namespace

FolderId folderIdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FolderReach openSeenFolder(int parentFd, const char* name, FolderId seen, int flags) {
  const int fd = base::retryOnEintr(
      [=] { return ::openat(parentFd, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    // A symbolic link refused by O_NOFOLLOW reads as "not a directory": look at what
    // is there to tell it from a file.
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st;
      if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return {-1, 0, true};
      }
    }
    return {-1, err, false};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, err, false};
  }
  FolderReach reach = judge(st, seen);
  if (!reach.reached()) {
    ::close(fd);
    return reach;
  }
  reach.fd = fd;
  return reach;
}

FolderReach checkSeenFolder(int parentFd, const char* name, FolderId seen) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {-1, errno, false};
  return judge(st, seen);
}

}  // namespace fernhollow::app
