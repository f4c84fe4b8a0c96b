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
#include "app/tree/read_ahead_width.h"
#include "app/walk/folder_ahead.h"
#include "app/walk/jpeg_name.h"
#include "app/walk/raw_relatives.h"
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
base::Descriptor openRoot(const std::string& path, FolderId examined, CallTimer& timer, int& err) {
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

// What happens to each entry the walk reaches (visitedAs): its log lines and its count.
// The path is formed by pathOf only when a log line needs it; most entries (sidecars,
// other files, folders) need none. Whether the entry was collected.
template <typename PathOf>
bool visit(std::string_view name, std::string_view lastElement, bool isDirectory,
           const PathOf& pathOf) {
  const Visited visited = visitedAs(name, lastElement, isDirectory);
  if (visited == Visited::Hidden) {
    if (logging::enabled(Level::Debug)) {
      logging::logf(Level::Debug, "Skipping hidden file or directory %s", pathOf());
    }
    return false;
  }
  if (visited == Visited::Passed) return false;
  if (logging::enabled(Level::Debug)) logging::logf(Level::Debug, "Found file %s", pathOf());
  logging::countScannedJpeg();
  return true;
}

// The visit of an entry below the root, whose path is prefix + name: a plain name is its
// own last element.
bool visitChild(std::string_view prefix, std::string_view name, bool isDirectory,
                std::string& path) {
  return visit(name, name, isDirectory,
               [&]() -> const std::string& { return path.assign(prefix).append(name); });
}

// The visit of the root, whose path is basePath.
bool visitRoot(const std::string& basePath, bool isDirectory) {
  return visit(base::entryName(basePath), base::lastElement(basePath), isDirectory,
               [&]() -> const std::string& { return basePath; });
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
      if (levels.size() > 1) {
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

// Examines the root, timed: whether it could be, the scan's error otherwise.
bool examineRootTimed(const std::string& basePath, struct stat& st, CallTimer& timer,
                      ScanResult& result) {
  timer.start();
  const int examined = examineRoot(basePath, st);
  timer.stop();
  if (examined != 0) result.error = base::FsError{"lstat", basePath, examined};
  return examined == 0;
}

// The root that is itself a file: its own only entry. Nothing is read ahead; the width
// is what the deletion starts from.
void scanFileRoot(const std::string& basePath, const std::optional<ReadAheadWidth>& given,
                  ScanResult& result) {
  if (visitRoot(basePath, false)) {
    noteJpeg(result.matched, kNoFolder, basePath, examineSidecar(sidecarPath(basePath)));
  }
  result.width =
      given ? *given : ReadAheadWidth{usableCpuCount(), kWholeFolders, kQuickHeldFolders};
  result.helpers = result.width.helpers;
  result.learned = fixedWidth(result.width.helpers);
}

// The width of the walk: the one given, or the one the root's file system calls for (as
// the root's opening took), unless fixed by hand, within the descriptors left.
ReadAheadWidth chooseWidth(const std::optional<ReadAheadWidth>& given,
                           const base::Descriptor& listed, const CallTimer& timer) {
  if (given) return *given;
  FileSystemSigns signs = listed ? kindSigns(listed.get()) : FileSystemSigns{};
  signs.quickestCall = timer.quickest;
  ReadAheadWidth width = widthFor(signs, usableCpuCount());
  if (const std::optional<std::size_t> byHand = widthFixedByHand()) {
    width.helpers = *byHand;
    width.learnFrom = 0;
  }
  return withinDescriptors(width, descriptorsLeft());
}

// Cleaning that takes away a ".." can make the children's paths lead elsewhere than the
// root as opened does (behind a symbolic link); the root's own entries are then reached
// where those paths lead, which is what they are named by. That folder, if any.
base::Descriptor openChildren(const std::string& basePath, const std::string& cleanRoot,
                              RootFolder& root) {
  base::Descriptor children;
  if (base::countDotDots(cleanRoot) != base::countDotDots(basePath)) {
    const int fd = openChildrenFolder(cleanRoot);
    root.childrenFd = fd < 0 ? -1 : fd;
    root.childrenErr = fd < 0 ? -fd : 0;
    children.reset(fd);
  }
  return children;
}

// The walk from the root, read ahead on helpers, and the width it learned.
void walkFrom(const std::string& basePath, const RootFolder& root, const ReadAheadWidth& width,
              ScanResult& result) {
  const FolderAheadPtr ahead = startFolderAhead(root, width);
  visitRoot(basePath, true);
  result.error = walkFolders(*ahead, result, basePath);
  stopFolderAhead(*ahead);
  result.learned = learnedWidthOf(*ahead);
  reportWidth("scan", result.learned);
}

ScanResult scanFrom(const std::string& basePath, std::optional<ReadAheadWidth> given,
                    bool everyJpeg) {
  ScanResult result;
  result.matched.everyJpeg = everyJpeg;
  CallTimer timer;
  struct stat rootStat;
  if (!examineRootTimed(basePath, rootStat, timer, result)) return result;
  if (!S_ISDIR(rootStat.st_mode)) {
    scanFileRoot(basePath, given, result);
    return result;
  }

  int rootErr = 0;
  base::Descriptor listed = openRoot(basePath, folderIdOf(rootStat), timer, rootErr);
  if (isOwnShortage(rootErr)) {
    result.error = base::FsError{"open", basePath, rootErr};
    return result;
  }
  const ReadAheadWidth width = chooseWidth(given, listed, timer);
  result.helpers = width.helpers;
  result.width = width;

  const std::string cleanRoot = base::cleanPath(basePath);
  const std::string prefix = base::childPrefix(cleanRoot);
  RootFolder root{listed.get(), listed.get(), 0, prefix, folderIdOf(rootStat)};
  base::Descriptor children = openChildren(basePath, cleanRoot, root);
  root.matchSidecars = true;
  // The walk reaches every folder below the root by name, never through a link; only
  // the root's own path may pass one.
  root.sidecarsByPath = root.childrenFd < 0 || !folderReachedAsWritten(root.childrenFd, cleanRoot,
                                                                       currentWorkingDirectory());
  walkFrom(basePath, root, width, result);
  result.root = children ? std::move(children) : std::move(listed);
  return result;
}

}  // namespace

ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg) {
  return scanFrom(basePath, std::nullopt, everyJpeg);
}

ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg, std::size_t helpers,
                                std::size_t partEntries) {
  return scanFrom(basePath, ReadAheadWidth{helpers, partEntries, kQuickHeldFolders}, everyJpeg);
}

}  // namespace fernhollow::app
