#include "app/scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/path.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// One folder on the path from the root to the folder being walked: its sorted names
// and how far the walk has got through them. Names live in one buffer, each followed
// by a NUL, so a folder costs two allocations however many entries it has. The buffer
// is a vector, not a string, because moving a vector never moves its characters: the
// views stay valid when the stack of folders grows.
struct Folder {
  std::string prefix;  // the folder's path as children are formed from it: "", "/" or "p/"
  std::vector<char> nameBytes;
  std::vector<std::string_view> names;
  std::size_t next = 0;
};

// Where the fields of a getdents64 record sit; the kernel's layout is the one of
// struct dirent64. Fields are copied out rather than read through a cast pointer.
constexpr std::size_t kRecordLengthAt = offsetof(struct dirent64, d_reclen);
constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);

constexpr std::size_t kReadBufferSize = 256 * 1024;

int openFolder(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long readEntries(int fd, char* buffer, std::size_t size) {
  long n;
  do {
    n = ::syscall(SYS_getdents64, fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// 0 or the errno of the failed examination.
int examine(const char* path, bool& isDirectory) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno;
  isDirectory = S_ISDIR(st.st_mode);
  return 0;
}

// Reads every name of the folder into `folder`, sorted by unsigned bytes (a prefix
// first, which is what string_view's ordering gives). A folder that fails to open or
// fails part-way gives no names at all: half a listing would make the walk depend on
// where the failure struck. Returns false then.
bool listFolder(const char* path, std::vector<char>& readBuffer, Folder& folder) {
  folder.nameBytes.clear();
  folder.names.clear();
  folder.next = 0;
  const int fd = openFolder(path);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t count = 0;
  for (;;) {
    const long n = readEntries(fd, readBuffer.data(), readBuffer.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const char* record = readBuffer.data() + at;
      unsigned short recordLength;
      std::memcpy(&recordLength, record + kRecordLengthAt, sizeof recordLength);
      at += recordLength;
      const char* name = record + kNameAt;
      const std::size_t length = std::strlen(name);
      if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) continue;
      folder.nameBytes.insert(folder.nameBytes.end(), name, name + length + 1);
      ++count;
    }
  }
  ::close(fd);
  if (!ok) {
    folder.nameBytes.clear();
    return false;
  }
  // The views are made only now that the buffer has stopped growing.
  folder.names.reserve(count);
  const char* cursor = folder.nameBytes.data();
  const char* const end = cursor + folder.nameBytes.size();
  while (cursor < end) {
    const std::size_t length = std::strlen(cursor);
    folder.names.emplace_back(cursor, length);
    cursor += length + 1;
  }
  std::sort(folder.names.begin(), folder.names.end());
  return true;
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
           bool isDirectory, std::vector<std::string>& jpgFiles) {
  if (!name.empty() && name.front() == '.') {
    logging::logf(Level::Debug, "Skipping hidden file or directory %s", path);
    return;
  }
  if (isDirectory || !hasJpegExtension(lastElement)) return;
  logging::logf(Level::Debug, "Found file %s", path);
  jpgFiles.emplace_back(path);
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

}  // namespace

ScanResult findAllJpgFiles(const std::string& basePath) {
  ScanResult result;
  result.jpgFiles.reserve(1024);

  bool isDirectory = false;
  if (const int err = examine(basePath.c_str(), isDirectory); err != 0) {
    result.error = base::FsError{"lstat", basePath, err};
    return result;
  }
  const std::string_view rootElement = lastElementOf(basePath);
  if (!isDirectory) {
    visit(basePath, rootName(basePath), rootElement, false, result.jpgFiles);
    return result;
  }

  // Folders pending on the way down. Slots above `depth` are kept for reuse, so their
  // buffers are not allocated again for every sibling folder.
  std::vector<Folder> folders(1);
  std::vector<char> readBuffer(kReadBufferSize);
  const bool listed = listFolder(basePath.c_str(), readBuffer, folders[0]);
  visit(basePath, rootName(basePath), rootElement, true, result.jpgFiles);
  if (!listed) return result;
  folders[0].prefix = childPrefix(base::cleanPath(basePath));
  std::size_t depth = 1;

  std::string child;
  child.reserve(256);
  while (depth > 0) {
    Folder& folder = folders[depth - 1];
    if (folder.next == folder.names.size()) {
      --depth;
      continue;
    }
    const std::string_view name = folder.names[folder.next++];
    child.assign(folder.prefix).append(name);
    if (const int err = examine(child.c_str(), isDirectory); err != 0) {
      result.error = base::FsError{"lstat", child, err};
      return result;
    }
    if (!isDirectory) {
      visit(child, name, name, false, result.jpgFiles);
      continue;
    }
    // `folder` may move when the stack grows; `name` points into its name buffer,
    // which does not.
    if (folders.size() == depth) folders.emplace_back();
    Folder& sub = folders[depth];
    const bool subListed = listFolder(child.c_str(), readBuffer, sub);
    visit(child, name, name, true, result.jpgFiles);
    if (!subListed) continue;
    sub.prefix.assign(child).push_back('/');
    ++depth;
  }
  return result;
}

}  // namespace fernhollow::app
