/*
 * Makes, fills, lists and removes a scratch folder on disk. Helpers join a relative name to root_,
 * the only state, and pass the full path to a system call; files and links get their missing
 * parents first. Listing, changing owners and removal walk the tree recursively without entering
 * symbolic links, so they stay inside it. Helpers that change the tree throw through fail(), while
 * removal, which runs in the destructor, passes over errors.
 */
#include "support/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/account.h"

namespace fernhollow::testing {
namespace {

[[noreturn]] void fail(std::string_view operation, const std::string& path) {
  throw std::runtime_error(std::string(operation) + " " + path + ": " + std::strerror(errno));
}

// The names in an open folder, in byte order; the descriptor stays the caller's.
std::vector<std::string> namesInFolder(int folder) {
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so it gets a duplicate. The two share
  // one read position, so a second listing of the same descriptor would start where the first
  // ended; both callers open the folder afresh.
  const int own = ::dup(folder);
  DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
  if (dir == nullptr) {
    // A failed fdopendir has not taken the duplicate over. The caller sees an empty list, the same
    // as for an empty folder.
    if (own >= 0) ::close(own);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, and tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> namesIn(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = namesInFolder(fd);
  ::close(fd);
  return names;
}

// lstat makes a link to a folder count as no folder, which keeps collect and chownTree from
// following it.
bool isFolder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Tests take permissions away on purpose; give them back first so that the tree can be
// removed also when the tests do not run as root. Each entry is reached from its folder's
// descriptor, so that entries whose paths are longer than PATH_MAX go too.
void removeAll(int parent, const char* name) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  ::fchmodat(parent, name, 0700, 0);
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    // The names are all read before the first removal, so deleting cannot disturb the listing.
    for (const auto& entry : namesInFolder(folder)) removeAll(folder, entry.c_str());
    ::close(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Puts a folder before its contents and sorts siblings by bare name: with folder "a" and file
// "a.jpg", everything in "a" comes before "a.jpg".
void collect(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& name : namesIn(folder)) {
    const std::string path = folder + "/" + name;
    if (isFolder(path)) {
      out.push_back(prefix + name + "/");
      collect(path, prefix + name + "/", out);
    } else {
      out.push_back(prefix + name);
    }
  }
}

void chownTree(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) fail("lchown", path);
  if (!isFolder(path)) return;
  for (const auto& name : namesIn(path)) chownTree(path + "/" + name, uid, gid);
}

}  // namespace

TempTree::TempTree() {
  std::string pattern = "/tmp/fernhollow-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so root_ is copied only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  root_ = pattern;
}

// root_ is absolute, so AT_FDCWD has no effect and removal works from whatever directory the test
// ended in.
TempTree::~TempTree() { removeAll(AT_FDCWD, root_.c_str()); }

std::string TempTree::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

// For "a/b/c" the loop makes "a" and "a/b", and the last mkdir makes "a/b/c".
std::string TempTree::addFolder(std::string_view relative) const {
  // Each level separately, so that missing parents are created too.
  for (size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    // Before a leading slash there is only the root, which exists.
    if (slash == 0) continue;
    const std::string parent = path(relative.substr(0, slash));
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", parent);
  }
  const std::string full = path(relative);
  if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", full);
  return full;
}

std::string TempTree::addFile(std::string_view relative, std::string_view content) const {
  return createFile(relative, content, O_EXCL);
}

// O_TRUNC keeps an existing file's mode and owner; the 0644 in createFile applies to new files
// only.
std::string TempTree::writeFile(std::string_view relative, std::string_view content) const {
  return createFile(relative, content, O_TRUNC);
}

std::string TempTree::createFile(std::string_view relative, std::string_view content,
                                 int flags) const {
  addParents(relative);
  const std::string full = path(relative);
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) fail("open", full);
  // Held until the descriptor is closed, since fail() throws.
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) fail("write", full);
  return full;
}

// The target is not joined to the root: "b.jpg" linked at "a/c.cr2" leads to "a/b.jpg".
std::string TempTree::addLink(std::string_view target, std::string_view relative) const {
  addParents(relative);
  const std::string full = path(relative);
  if (::symlink(std::string(target).c_str(), full.c_str()) != 0) fail("symlink", full);
  return full;
}

void TempTree::addParents(std::string_view relative) const {
  const size_t slash = relative.rfind('/');
  // "b.jpg" and "/b.jpg" need no parent but the root.
  if (slash != std::string_view::npos && slash != 0) addFolder(relative.substr(0, slash));
}

// Lock inner folders before outer ones: without root's rights, a locked parent puts the inner path
// out of reach.
void TempTree::setMode(std::string_view relative, mode_t mode) const {
  const std::string full = path(relative);
  if (::chmod(full.c_str(), mode) != 0) fail("chmod", full);
}

// Call it after filling the tree; entries root adds later stay root's.
void TempTree::handToUnprivileged() const {
  if (runningAsRoot()) chownTree(root_, kNobody, kNobody);
}

bool TempTree::has(std::string_view relative) const {
  struct stat info;
  return ::lstat(path(relative).c_str(), &info) == 0;
}

// A folder that cannot be read is listed without its contents.
std::vector<std::string> TempTree::entries() const {
  std::vector<std::string> out;
  collect(root_, "", out);
  return out;
}

}  // namespace fernhollow::testing
