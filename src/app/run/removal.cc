#include "app/run/removal.h"

#include <errno.h>
#include <fcntl.h>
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

}  // namespace

Removal removeIfRawMissing(int folderFd, std::string_view name, std::string& sidecarName) {
  sidecarName.assign(filenameWithoutExtension(name)).append(".cr2");
  const int err = examineSidecarRelative(folderFd, sidecarName.c_str());
  // Only ENOENT means nothing is there, as in the matching.
  if (err == 0) return {RemovalKind::RawAppeared, 0};
  if (err != ENOENT) return {RemovalKind::RawUnexaminable, err};
  // The entry itself goes (a JPEG that is a link, not its target); failing that, an
  // empty folder of that name.
  if (::unlinkat(folderFd, name.data(), 0) == 0) return {RemovalKind::Deleted, 0};
  const int unlinkErr = errno;
  if (::unlinkat(folderFd, name.data(), AT_REMOVEDIR) == 0) return {RemovalKind::Deleted, 0};
  return {RemovalKind::Failed, worthReporting(unlinkErr, errno)};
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
