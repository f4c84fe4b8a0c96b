#include "app/run/removal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/matching/sidecar.h"
#include "app/matching/sidecar_examine.h"
#include "app/tree/folder_descriptors.h"

namespace fernhollow::app {
namespace {

// The errno worth reporting when both the removal of the entry itself and that of an
// empty folder failed: the folder attempt's, unless the entry was no folder at all.
int worthReporting(int unlinkErr, int rmdirErr) {
  return rmdirErr == ENOTDIR ? unlinkErr : rmdirErr;
}

// Whether the JPEG is kept for its sidecar, examined once more: the outcome then.
bool keptForSidecar(int folderFd, std::string_view name, std::string& sidecarName, Removal& kept) {
  sidecarNameOf(name, sidecarName);
  const int err = examineSidecarRelative(folderFd, sidecarName.c_str());
  // Only ENOENT means nothing is there, as in the matching.
  if (err == ENOENT) return false;
  kept =
      err == 0 ? Removal{RemovalKind::RawAppeared, 0} : Removal{RemovalKind::RawUnexaminable, err};
  return true;
}

}  // namespace

Removal removeIfRawMissing(int folderFd, std::string_view name, std::string& sidecarName) {
  if (Removal kept; keptForSidecar(folderFd, name, sidecarName, kept)) return kept;
  // The entry itself goes (a JPEG that is a link, not its target); failing that, an
  // empty folder of that name.
  if (::unlinkat(folderFd, name.data(), 0) == 0) return {RemovalKind::Deleted, 0};
  const int unlinkErr = errno;
  if (::unlinkat(folderFd, name.data(), AT_REMOVEDIR) == 0) return {RemovalKind::Deleted, 0};
  return {RemovalKind::Failed, worthReporting(unlinkErr, errno)};
}

int refusalIn(int folderFd) {
  // The system call itself, with the effective ids as a removal is checked: the C
  // library's stand-in for kernels without it reads only the mode bits, and would
  // refuse what an ACL or a capability allows. Without it nothing is known beforehand.
  if (::syscall(SYS_faccessat2, folderFd, "", W_OK | X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) {
    return 0;
  }
  const int err = errno;
  return err == EACCES || err == EPERM || err == EROFS ? err : 0;
}

Removal refusedRemoval(int folderFd, std::string_view name, std::string& sidecarName, int refusal) {
  if (Removal kept; keptForSidecar(folderFd, name, sidecarName, kept)) return kept;
  // A read-only file system refuses before the name is even looked up.
  if (refusal == EROFS) return {RemovalKind::Failed, EROFS};
  struct stat st;
  if (::fstatat(folderFd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {RemovalKind::Failed, errno};
  }
  return {RemovalKind::Failed, refusal};
}

Removal removeByPath(const char* path) {
  if (::unlink(path) == 0) return {RemovalKind::Deleted, 0};
  const int unlinkErr = errno;
  if (::rmdir(path) == 0) return {RemovalKind::Deleted, 0};
  return {RemovalKind::Failed, worthReporting(unlinkErr, errno)};
}

Removal unreached(const FolderReach& reach) {
  if (reach.replaced) return {RemovalKind::FolderReplaced, 0};
  if (isOwnShortage(reach.err)) {
    return {RemovalKind::Deferred, reach.err};
  }
  return {RemovalKind::Failed, reach.err};
}

}  // namespace fernhollow::app
