#include "app/matching/sidecar_examine.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/eintr.h"

namespace fernhollow::app {
namespace {

// 0 when path (relative to dirFd) leads to something, following links, otherwise the
// errno. Only whether it is there counts, and the lookups that resolve the path say
// that: a network or FUSE file system need not be asked for attributes as well
// (AT_STATX_DONT_SYNC, nothing asked for).
int examineFollowing(int dirFd, const char* path) {
  struct statx st;
  return ::statx(dirFd, path, AT_STATX_DONT_SYNC, 0, &st) == 0 ? 0 : errno;
}

int openForExamining(const char* path) {
  return base::openRetrying(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The path the system gives for what fd refers to.
bool nameOfDescriptor(int fd, std::string& name) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
  name.assign(target, static_cast<std::size_t>(length));
  return true;
}

// Whether opening `path` went through no symbolic link: then the system names the folder
// by exactly that path (made absolute). A link anywhere on the way would have led to a
// folder known under another path.
bool reachedAsWritten(int fd, const std::string& path, const std::string& workingDirectory) {
  std::string expected;
  if (path.front() == '/') {
    expected = path;
  } else {
    if (workingDirectory.empty() || path == ".." || path.starts_with("../")) return false;
    expected = workingDirectory;
    if (expected != "/") expected.push_back('/');
    expected.append(path);
  }
  std::string actual;
  return nameOfDescriptor(fd, actual) && actual == expected;
}

}  // namespace

bool folderReachedAsWritten(int fd, const std::string& path, const std::string& workingDirectory) {
  if (path == ".") {
    std::string actual;
    return !workingDirectory.empty() && nameOfDescriptor(fd, actual) && actual == workingDirectory;
  }
  return !path.empty() && reachedAsWritten(fd, path, workingDirectory);
}

int examineSidecarRelative(int dirFd, const char* name) { return examineFollowing(dirFd, name); }

int examineSidecar(const std::string& sidecar) {
  return examineFollowing(AT_FDCWD, sidecar.c_str());
}

int examineSidecarIn(SidecarFolder& folder, const std::string& sidecar) {
  const std::size_t slash = sidecar.rfind('/');
  if (slash == std::string::npos || slash + 1 == sidecar.size() || sidecar.size() >= PATH_MAX) {
    return examineSidecar(sidecar);
  }
  const std::string_view folderPath =
      slash == 0 ? std::string_view("/") : std::string_view(sidecar).substr(0, slash);
  if (!folder.tried || folder.path != folderPath) {
    closeSidecarFolder(folder);
    folder.path.assign(folderPath);
    folder.tried = true;
    folder.fd = openForExamining(folder.path.c_str());
    if (folder.fd >= 0 && !reachedAsWritten(folder.fd, folder.path, folder.workingDirectory)) {
      ::close(folder.fd);
      folder.fd = -1;
    }
  }
  // A folder that cannot be opened gets the answer for the whole path, whatever it is.
  if (folder.fd < 0) return examineSidecar(sidecar);
  return examineFollowing(folder.fd, sidecar.c_str() + slash + 1);
}

void closeSidecarFolder(SidecarFolder& folder) {
  if (folder.fd >= 0) ::close(folder.fd);
  folder.fd = -1;
  folder.tried = false;
}

std::string currentWorkingDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace fernhollow::app
