#include "app/run/deletion.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/tree/folder_chain.h"
#include "app/matching/sidecar.h"
#include "base/sys_error.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// Deletions come in walk order, so consecutive JPEGs share their folders; these stay
// open between them, and each is checked against its parent again before it is used.
constexpr ChainRules kDeletionChain{O_PATH, 16, true, nullptr};

// Removes the entry itself (a JPEG that is a link goes, its target stays), falling back
// to removing an empty folder. Returns 0 or the errno worth reporting: the folder
// attempt's, unless the entry was no folder at all, then the first attempt's.
int removeEntry(int folderFd, const char* name) {
  if (::unlinkat(folderFd, name, 0) == 0) return 0;
  const int unlinkErr = errno;
  if (::unlinkat(folderFd, name, AT_REMOVEDIR) == 0) return 0;
  const int rmdirErr = errno;
  return rmdirErr == ENOTDIR ? unlinkErr : rmdirErr;
}

// The same by path, for a root that is itself the JPEG: no folder below the root is on
// its way.
int removePath(const char* path) {
  if (::unlink(path) == 0) return 0;
  const int unlinkErr = errno;
  if (::rmdir(path) == 0) return 0;
  const int rmdirErr = errno;
  return rmdirErr == ENOTDIR ? unlinkErr : rmdirErr;
}

void reportFailure(std::string_view path, const FolderReach& reach) {
  if (!logging::enabled(Level::Error)) return;
  std::string text = reach.replaced
                         ? "remove " + std::string(path) + ": " + std::string(kFolderReplaced)
                         : base::FsError{"remove", std::string(path), reach.err}.text();
  logging::logf(Level::Error, "Could not delete %s because of %v", path, text);
}

// The folders from the root's child down to `folder`, for the chain to follow.
void wayTo(const FolderTable& folders, std::uint32_t folder, std::vector<ChainStep>& way) {
  way.resize(folders.records[folder].depth);
  for (std::uint32_t at = folder; folders.records[at].depth > 0; at = folders.records[at].parent) {
    way[folders.records[at].depth - 1] = {at, folders.name(at), folders.records[at].id};
  }
}

// Whether the sidecar is still missing, examined in the JPEG's own folder as the
// matching examined it, following a symbolic link. Logs why the JPEG is kept otherwise.
bool sidecarStillMissing(int folderFd, std::string_view jpg, std::string_view name,
                         std::string& sidecarName) {
  sidecarName.assign(filenameWithoutExtension(name)).append(".cr2");
  struct stat st;
  const int err = ::fstatat(folderFd, sidecarName.c_str(), &st, 0) == 0 ? 0 : errno;
  // Only ENOENT means nothing is there, as in the matching.
  if (err == ENOENT) return true;
  const std::string sidecar = sidecarPath(jpg);
  if (err == 0) {
    logging::logf(Level::Warn, "Keeping %s as its raw file %s appeared since the scan", jpg,
                  sidecar);
  } else if (logging::enabled(Level::Error)) {
    logging::logf(Level::Error, "There was an error on checking %s: %v", jpg,
                  base::FsError{"stat", sidecar, err}.text());
  }
  return false;
}

}  // namespace

void deleteFiles(const ScanResult& scan, const std::vector<std::size_t>& positions) {
  FolderChain chain;
  std::string sidecarName;
  for (const std::size_t position : positions) {
    const std::string_view path = scan.jpgFiles[position];
    logging::logf(Level::Info, "Deleting %s", path);
    const std::uint32_t folder = scan.jpgFolders[position];
    if (folder == kNoFolder) {
      if (const int err = removePath(path.data()); err != 0) reportFailure(path, {-1, err, false});
      continue;
    }
    wayTo(scan.folders, folder, chain.way);
    const FolderReach reach = reachFolder(chain, scan.root.get(), kDeletionChain);
    if (!reach.reached()) {
      reportFailure(path, reach);
      continue;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!sidecarStillMissing(reach.fd, path, name, sidecarName)) continue;
    // The name ends where the path does, before its NUL.
    if (const int err = removeEntry(reach.fd, name.data()); err != 0) {
      reportFailure(path, {-1, err, false});
    }
  }
  releaseChain(chain, kDeletionChain);
}

}  // namespace fernhollow::app
