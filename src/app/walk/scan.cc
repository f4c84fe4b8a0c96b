#include "app/walk/scan.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string_view>

#include "app/matching/sidecar.h"
#include "app/matching/sidecar_examine.h"
#include "app/tree/cpu_count.h"
#include "app/tree/folder_descriptors.h"
#include "app/walk/folder_ahead.h"
#include "app/walk/jpeg_name.h"
#include "app/walk/raw_relatives.h"
#include "app/tree/read_ahead_width.h"
#include "base/ascii.h"
#include "base/eintr.h"
#include "base/path.h"
#include "logging/log.h"
#include "logging/progress.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// 0 or the errno of the failed examination.
int examineRoot(const std::string& path, struct stat& st) {
  // Cut short at a NUL, the root would be another folder, and every subfolder's path
  // the root again: a walk without end.
  if (base::holdsNul(path)) return EINVAL;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

using Clock = std::chrono::steady_clock;

enum class Collect { Paths, Matched, EveryJpegMatched };

// The quickest of the calls timed so far.
struct CallTimer {
  std::chrono::nanoseconds quickest = std::chrono::nanoseconds::max();
  Clock::time_point started;

  void start() { started = Clock::now(); }
  void stop() {
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
    if (took < quickest) quickest = took;
  }
};

// The root folder, opened for listing; not opened when it is no longer what was
// examined.
base::Descriptor openRoot(const std::string& path, FolderId examined, CallTimer& timer,
                          int& err) {
  timer.start();
  const int opened = openFolder(path.c_str());
  timer.stop();
  err = opened < 0 ? -opened : 0;
  base::Descriptor root(opened < 0 ? -1 : opened);
  struct stat st;
  timer.start();
  const bool same = root && ::fstat(root.get(), &st) == 0 && folderIdOf(st) == examined;
  timer.stop();
  if (!same) root.reset();
  return root;
}

// The folder that a root's children's paths lead to, when they lead elsewhere than the
// root as opened; only reached through, never listed. The descriptor, or -errno.
int openChildrenFolder(const std::string& cleanRoot) {
  const int fd = base::openRetrying(cleanRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

// What happens to each entry the walk reaches. `name` decides whether it is hidden,
// `lastElement` (what follows the last "/") carries the extension; the two differ only
// for a root written with a trailing "/".
// Whether the entry was collected.
bool visit(std::string_view path, std::string_view name, std::string_view lastElement,
           bool isDirectory) {
  if (!name.empty() && name.front() == '.') {
    logging::logf(Level::Debug, "Skipping hidden file or directory %s", path);
    return false;
  }
  if (isDirectory || !hasJpegExtension(lastElement)) return false;
  logging::logf(Level::Debug, "Found file %s", path);
  logging::countScannedJpeg();
  return true;
}

// The visit of an entry below the root, whose path is prefix + name. A plain name is
// its own last element, and the path is formed only when a log line or the list needs
// it; most entries (sidecars, other files, folders) need none. Whether it was collected.
bool visitChild(std::string_view prefix, std::string_view name, bool isDirectory,
                std::string& path) {
  if (!name.empty() && name.front() == '.') {
    if (logging::enabled(Level::Debug)) {
      logging::logf(Level::Debug, "Skipping hidden file or directory %s",
                    path.assign(prefix).append(name));
    }
    return false;
  }
  if (isDirectory || !hasJpegExtension(name)) return false;
  if (logging::enabled(Level::Debug)) {
    logging::logf(Level::Debug, "Found file %s", path.assign(prefix).append(name));
  }
  logging::countScannedJpeg();
  return true;
}

// The folders from the root down to the one being walked, and how far each has got.
struct WalkedFolder {
  FolderJob* job;
  const FolderListing* listing;
  std::size_t nextEntry = 0;
  std::size_t nextSubfolder = 0;
  std::uint32_t record = kNoFolder;  // in the folder table, once a JPEG below needs it
  // When matching: whether the folder or one below it holds a RAW file, how many JPEGs
  // in it or below it are scheduled, and how many folder hints there were before it.
  bool rawBelow = false;
  std::size_t scheduledBelow = 0;
  std::size_t folderHintsBefore = 0;
};

WalkedFolder walkedFolder(FolderJob& job, const FolderListing& listing,
                          const MatchedJpegs& matched) {
  WalkedFolder folder{&job, &listing};
  folder.rawBelow = !listing.raws.empty();
  folder.folderHintsBefore = matched.folderHints.size();
  return folder;
}

// Once the walk is done with a folder below the root: a folder hint if it holds no RAW
// file and JPEGs are scheduled in it, which replaces those of the folders below it, and
// what it holds counted in its parent.
void finishFolder(const WalkedFolder& done, WalkedFolder& parent, MatchedJpegs& matched) {
  if (!done.rawBelow && done.scheduledBelow > 0) {
    // Each folder below holds no RAW file either, and its hints came after this one's
    // start; a scheduled JPEG has had its folders recorded.
    matched.folderHints.resize(done.folderHintsBefore);
    matched.folderHints.push_back({done.record, done.scheduledBelow});
  }
  parent.rawBelow = parent.rawBelow || done.rawBelow;
  parent.scheduledBelow += done.scheduledBelow;
}

// The record of the folder being walked, made with those of its ancestors that have
// none yet: only folders on the way to a JPEG are recorded.
std::uint32_t recordOf(std::vector<WalkedFolder>& levels, FolderTable& folders) {
  std::size_t first = levels.size();
  while (first > 0 && levels[first - 1].record == kNoFolder) --first;
  for (std::size_t i = first; i < levels.size(); ++i) {
    const FolderJob& job = *levels[i].job;
    levels[i].record =
        i == 0 ? addFolder(folders, kNoFolder, {}, job.id, job.childPrefix)
               : addFolder(folders, levels[i - 1].record, job.name, job.id, job.childPrefix);
  }
  return levels.back().record;
}

// The walk proper, over listings that the read-ahead supplies in walk order.
std::optional<base::FsError> walkFolders(FolderAhead& ahead, ScanResult& result,
                                         const std::string& basePath) {
  std::vector<WalkedFolder> levels;
  FolderJob& root = rootJob(ahead);
  const bool matching = result.matching;
  const FolderListing& rootListing = awaitFolder(ahead, root);
  levels.push_back(walkedFolder(root, rootListing, result.matched));
  if (!levels.back().listing->listed) {
    if (!isOwnShortage(levels.back().listing->err)) return std::nullopt;
    return base::FsError{"open", basePath, levels.back().listing->err};
  }
  logging::countScannedFolder();

  std::string path;
  path.reserve(256);
  while (!levels.empty()) {
    WalkedFolder& level = levels.back();
    if (level.nextEntry == level.listing->entries.size()) {
      // The root itself is never named: a root without any RAW file is the guard's case.
      if (matching && levels.size() > 1) {
        finishFolder(level, levels[levels.size() - 2], result.matched);
      }
      levels.pop_back();
      // The subtree is done: its listings go, so memory follows the folders being read.
      if (!levels.empty()) levels.back().job->subfolders[levels.back().nextSubfolder - 1].reset();
      continue;
    }
    const FolderEntry& entry = level.listing->entries[level.nextEntry++];
    logging::countScannedEntry();
    const std::string_view name = level.listing->name(entry);
    const std::string& prefix = level.job->childPrefix;
    if (entry.kind == EntryKind::Failed) {
      return base::FsError{"lstat", path.assign(prefix).append(name), entry.err};
    }
    if (entry.kind == EntryKind::Other) {
      if (!visitChild(prefix, name, false, path)) continue;
      if (!matching) {
        result.jpgFiles.push_back(prefix, name);
        result.jpgFolders.push_back(recordOf(levels, result.folders));
        continue;
      }
      MatchedJpegs& matched = result.matched;
      const int sidecarErr = entry.sidecarErr != kNotExamined
                                 ? entry.sidecarErr
                                 : examineSidecar(sidecarPath(path.assign(prefix).append(name)));
      // Only counted when nothing later needs it: no folder record either.
      const bool kept = keeps(matched, sidecarErr);
      const std::size_t index =
          noteJpeg(matched, kept ? recordOf(levels, result.folders) : kNoFolder, name, sidecarErr);
      // A sidecar that exists is a RAW file in the folder, whatever it is (a folder, a
      // link).
      if (sidecarErr == 0) level.rawBelow = true;
      if (sidecarErr == ENOENT) {
        ++level.scheduledBelow;
        const RawRelative relative = rawRelativeOf(*level.listing, level.nextEntry - 1);
        if (relative) noteJpegHint(matched, index, relative.kind, relative.raw);
      }
      continue;
    }
    visitChild(prefix, name, true, path);
    FolderJob& sub = *level.job->subfolders[level.nextSubfolder++];
    const FolderListing& subListing = awaitFolder(ahead, sub);
    if (!subListing.listed && isOwnShortage(subListing.err)) {
      return base::FsError{"open", path.assign(prefix).append(name), subListing.err};
    }
    if (subListing.listed) {
      levels.push_back(walkedFolder(sub, subListing, result.matched));
      logging::countScannedFolder();
    } else {
      // `level` is still the top: nothing was pushed.
      level.job->subfolders[level.nextSubfolder - 1].reset();
    }
  }
  return std::nullopt;
}

ScanResult scanFrom(const std::string& basePath, std::optional<ReadAheadWidth> given,
                    Collect collect) {
  ScanResult result;
  result.matching = collect != Collect::Paths;
  result.matched.everyJpeg = collect == Collect::EveryJpegMatched;

  CallTimer timer;
  struct stat rootStat;
  timer.start();
  const int examined = examineRoot(basePath, rootStat);
  timer.stop();
  if (examined != 0) {
    result.error = base::FsError{"lstat", basePath, examined};
    return result;
  }
  const std::string_view rootElement = base::lastElement(basePath);
  if (!S_ISDIR(rootStat.st_mode)) {
    if (visit(basePath, base::entryName(basePath), rootElement, false)) {
      if (result.matching) {
        noteJpeg(result.matched, kNoFolder, basePath, examineSidecar(sidecarPath(basePath)));
      } else {
        result.jpgFiles.push_back(basePath);
        result.jpgFolders.push_back(kNoFolder);
      }
    }
    result.width = given ? *given : ReadAheadWidth{usableCpuCount(), kWholeFolders, kQuickHeldFolders};
    result.helpers = result.width.helpers;
    result.learned = fixedWidth(result.width.helpers);
    return result;
  }

  const std::string cleanRoot = base::cleanPath(basePath);
  const std::string prefix = base::childPrefix(cleanRoot);
  int rootErr = 0;
  base::Descriptor listed = openRoot(basePath, folderIdOf(rootStat), timer, rootErr);
  if (isOwnShortage(rootErr)) {
    result.error = base::FsError{"open", basePath, rootErr};
    return result;
  }
  ReadAheadWidth width = given ? *given
                               : widthFor({listed && onRemoteFileSystem(listed.get()), timer.quickest},
                                          usableCpuCount());
  if (!given) {
    if (const std::optional<std::size_t> byHand = widthFixedByHand()) {
      width.helpers = *byHand;
      width.learnFrom = 0;
    }
    width = withinDescriptors(width, descriptorsLeft());
  }
  result.helpers = width.helpers;
  result.width = width;
  RootFolder root{listed.get(), listed.get(), 0, prefix, folderIdOf(rootStat)};
  // Cleaning that takes away a ".." can make the children's paths lead elsewhere than
  // the root as opened does (behind a symbolic link); the root's own entries are then
  // reached where those paths lead, which is what they are named by.
  base::Descriptor children;
  if (base::countDotDots(cleanRoot) != base::countDotDots(basePath)) {
    const int fd = openChildrenFolder(cleanRoot);
    root.childrenFd = fd < 0 ? -1 : fd;
    root.childrenErr = fd < 0 ? -fd : 0;
    children.reset(fd);
  }
  root.matchSidecars = result.matching;
  // The walk reaches every folder below the root by name, never through a link; only
  // the root's own path may pass one.
  root.sidecarsByPath =
      result.matching && (root.childrenFd < 0 ||
                          !folderReachedAsWritten(root.childrenFd, cleanRoot, currentWorkingDirectory()));
  const FolderAheadPtr ahead = startFolderAhead(root, width);
  visit(basePath, base::entryName(basePath), rootElement, true);
  result.error = walkFolders(*ahead, result, basePath);
  stopFolderAhead(*ahead);
  result.learned = learnedWidthOf(*ahead);
  reportWidth("scan", result.learned);
  result.root = children ? std::move(children) : std::move(listed);
  return result;
}

}  // namespace

ScanResult findAllJpgFiles(const std::string& basePath) {
  return scanFrom(basePath, std::nullopt, Collect::Paths);
}

ScanResult findAllJpgFiles(const std::string& basePath, std::size_t helpers,
                           std::size_t partEntries) {
  return scanFrom(basePath, ReadAheadWidth{helpers, partEntries, kQuickHeldFolders}, Collect::Paths);
}

ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg) {
  return scanFrom(basePath, std::nullopt,
                  everyJpeg ? Collect::EveryJpegMatched : Collect::Matched);
}

ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg, std::size_t helpers,
                                std::size_t partEntries) {
  return scanFrom(basePath, ReadAheadWidth{helpers, partEntries, kQuickHeldFolders},
                  everyJpeg ? Collect::EveryJpegMatched : Collect::Matched);
}

}  // namespace fernhollow::app
