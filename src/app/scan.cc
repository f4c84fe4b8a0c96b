#include "app/scan.h"

#include <errno.h>
#include <sys/stat.h>

#include <string_view>

#include "app/folder_ahead.h"
#include "app/read_ahead.h"
#include "base/path.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// 0 or the errno of the failed examination.
int examineRoot(const std::string& path, bool& isDirectory) {
  // Cut short at a NUL, the root would be another folder, and every subfolder's path
  // the root again: a walk without end.
  if (base::holdsNul(path)) return EINVAL;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  isDirectory = S_ISDIR(st.st_mode);
  return 0;
}

bool hasJpegExtension(std::string_view lastElement) {
  const std::size_t dot = lastElement.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = lastElement.substr(dot);
  if (extension.size() != 4 && extension.size() != 5) return false;
  char lower[5];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower, extension.size());
  return folded == ".jpg" || folded == ".jpeg";
}

// What happens to each entry the walk reaches. `name` decides whether it is hidden,
// `lastElement` (what follows the last "/") carries the extension; the two differ only
// for a root written with a trailing "/".
void visit(std::string_view path, std::string_view name, std::string_view lastElement,
           bool isDirectory, PathList& jpgFiles) {
  if (!name.empty() && name.front() == '.') {
    logging::logf(Level::Debug, "Skipping hidden file or directory %s", path);
    return;
  }
  if (isDirectory || !hasJpegExtension(lastElement)) return;
  logging::logf(Level::Debug, "Found file %s", path);
  jpgFiles.push_back(path);
}

// The visit of an entry below the root, whose path is prefix + name. A plain name is
// its own last element, and the path is formed only when a log line or the list needs
// it; most entries (sidecars, other files, folders) need none.
void visitChild(std::string_view prefix, std::string_view name, bool isDirectory,
                PathList& jpgFiles, std::string& path) {
  if (!name.empty() && name.front() == '.') {
    if (logging::enabled(Level::Debug)) {
      logging::logf(Level::Debug, "Skipping hidden file or directory %s",
                    path.assign(prefix).append(name));
    }
    return;
  }
  if (isDirectory || !hasJpegExtension(name)) return;
  if (logging::enabled(Level::Debug)) {
    logging::logf(Level::Debug, "Found file %s", path.assign(prefix).append(name));
  }
  jpgFiles.push_back(prefix, name);
}

// The root's own name: its last element once trailing "/" are gone, "/" if nothing else.
std::string_view rootName(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") return root;
  const std::size_t slash = root.rfind('/');
  return slash == std::string_view::npos ? root : root.substr(slash + 1);
}

std::string_view lastElementOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Children of a folder are its clean path, "/" and the name; the clean path of the root
// followed by a plain name is exactly what joining the root as given with that name
// yields, so one prefix per folder forms every child path with a single append.
std::string childPrefix(std::string_view cleanFolder) {
  if (cleanFolder == ".") return {};
  if (cleanFolder == "/") return "/";
  std::string prefix;
  prefix.reserve(cleanFolder.size() + 1);
  prefix.append(cleanFolder).push_back('/');
  return prefix;
}

std::size_t countDotDots(std::string_view path) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") ++count;
    at = end + 1;
  }
  return count;
}

// The folders from the root down to the one being walked, and how far each has got.
struct WalkedFolder {
  FolderJob* job;
  const FolderListing* listing;
  std::size_t nextEntry = 0;
  std::size_t nextSubfolder = 0;
};

// The walk proper, over listings that the read-ahead supplies in walk order.
std::optional<base::FsError> walkFolders(FolderAhead& ahead, PathList& jpgFiles) {
  std::vector<WalkedFolder> levels;
  levels.push_back({ahead.root.get(), &awaitFolder(ahead, *ahead.root)});
  if (!levels.back().listing->listed) return std::nullopt;

  std::string path;
  path.reserve(256);
  while (!levels.empty()) {
    WalkedFolder& level = levels.back();
    if (level.nextEntry == level.listing->entries.size()) {
      levels.pop_back();
      // The subtree is done: its listings go, so memory follows the folders being read.
      if (!levels.empty()) levels.back().job->subfolders[levels.back().nextSubfolder - 1].reset();
      continue;
    }
    const FolderEntry& entry = level.listing->entries[level.nextEntry++];
    const std::string_view name = level.listing->name(entry);
    const std::string& prefix = level.job->childPrefix;
    if (entry.kind == EntryKind::Failed) {
      return base::FsError{"lstat", path.assign(prefix).append(name), entry.err};
    }
    if (entry.kind == EntryKind::Other) {
      visitChild(prefix, name, false, jpgFiles, path);
      continue;
    }
    visitChild(prefix, name, true, jpgFiles, path);
    FolderJob& sub = *level.job->subfolders[level.nextSubfolder++];
    const FolderListing& subListing = awaitFolder(ahead, sub);
    if (subListing.listed) {
      levels.push_back({&sub, &subListing});
    } else {
      // `level` is still the top: nothing was pushed.
      level.job->subfolders[level.nextSubfolder - 1].reset();
    }
  }
  return std::nullopt;
}

}  // namespace

ScanResult findAllJpgFiles(const std::string& basePath) {
  return findAllJpgFiles(basePath, readAheadHelpers(basePath));
}

ScanResult findAllJpgFiles(const std::string& basePath, std::size_t helpers) {
  ScanResult result;

  bool isDirectory = false;
  if (const int err = examineRoot(basePath, isDirectory); err != 0) {
    result.error = base::FsError{"lstat", basePath, err};
    return result;
  }
  const std::string_view rootElement = lastElementOf(basePath);
  if (!isDirectory) {
    visit(basePath, rootName(basePath), rootElement, false, result.jpgFiles);
    return result;
  }

  const std::string cleanRoot = base::cleanPath(basePath);
  const std::string prefix = childPrefix(cleanRoot);
  // Cleaning that takes away a ".." can make the children's paths lead elsewhere than
  // the root as opened does (behind a symbolic link); the root's own entries are then
  // examined by their paths, which is what they are named by.
  FolderSource root{basePath, prefix, countDotDots(cleanRoot) != countDotDots(basePath)};
  const std::unique_ptr<FolderAhead> ahead = startFolderAhead(root, helpers);
  visit(basePath, rootName(basePath), rootElement, true, result.jpgFiles);
  result.error = walkFolders(*ahead, result.jpgFiles);
  stopFolderAhead(*ahead);
  return result;
}

}  // namespace fernhollow::app
