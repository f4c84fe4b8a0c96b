/*
 * Records a tree on disk as a sorted map from relative path to node, and compares such a map with
 * another one or with the description the tree was built from. The recursive walk never follows a
 * link below the root: it stores the link's text, so a loop of links cannot trap it. Both
 * comparisons return readable lines, and an empty list means that nothing differed in what they
 * check.
 */
#include "support/collection_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace fernhollow::testing::collection {

using Lines = std::vector<std::string>;

namespace {

std::string contentOf(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) failOn("open", path);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  ::close(fd);
  return content;
}

void snapshotInto(const std::string& folder, const std::string& relative, bool withTimes,
                  Snapshot& snapshot) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) failOn("opendir", folder);
  // All names are read and the stream is closed before the walk descends, so only one folder is
  // open at a time however deep the tree is.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    const std::string key = under(relative, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) failOn("lstat", path);
    // The '?' stays, with no data, for anything but a folder, file or link, such as a FIFO.
    Node node{'?', ""};
    if (withTimes) {
      // Whole nanoseconds, widened before multiplying: 1 s and 5 ns give 1000000005.
      node.mtime =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    if (S_ISDIR(info.st_mode)) {
      node.kind = 'd';
      snapshotInto(path, key, withTimes, snapshot);
    } else if (S_ISREG(info.st_mode)) {
      node.kind = 'f';
      node.data = contentOf(path);
    } else if (S_ISLNK(info.st_mode)) {
      node.kind = 'l';
      std::string text(4096, '\0');
      const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
      if (n < 0) failOn("readlink", path);
      // readlink returns the length and writes no terminator, so the unused rest of the buffer is
      // cut off here.
      text.resize(static_cast<size_t>(n));
      node.data = text;
    }
    snapshot.emplace(key, node);
  }
}

}  // namespace

Snapshot snapshotOf(const std::string& root, bool withTimes) {
  Snapshot snapshot;
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) failOn("lstat", root);
  // The root's own time too: deleting or adding anything in it would change it.
  if (withTimes) {
    snapshot.emplace(".", Node{'d', "",
                               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                   info.st_mtim.tv_nsec});
  }
  snapshotInto(root, "", withTimes, snapshot);
  return snapshot;
}

// Each path yields at most one line, for the first of kind, data and time that differs. Both
// snapshots must be taken with the same withTimes, since a node without a time holds 0.
Lines differences(const Snapshot& expected, const Snapshot& actual) {
  Lines out;
  for (const auto& [path, node] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      out.push_back("gone: " + printable(path));
    } else if (it->second.kind != node.kind) {
      out.push_back(std::string("kind changed: ") + printable(path));
    } else if (it->second.data != node.data) {
      out.push_back("content or link changed: " + printable(path));
    } else if (it->second.mtime != node.mtime) {
      out.push_back("mtime changed: " + printable(path));
    }
  }
  // The first pass visits only expected paths, so new ones need a pass of their own.
  for (const auto& [path, node] : actual) {
    if (expected.count(path) == 0) out.push_back("appeared: " + printable(path));
  }
  return out;
}

// Compares paths and kinds only, not contents or link texts. The snapshot must be taken without
// times, or its "." entry would count as an extra one.
Lines mismatchWithDescription(const Description& tree, const Snapshot& snapshot) {
  Lines out;
  for (const auto& entry : tree.entries()) {
    const auto it = snapshot.find(entry.path);
    const char kind = entry.kind == Kind::Folder ? 'd' : entry.kind == Kind::File ? 'f' : 'l';
    if (it == snapshot.end() || it->second.kind != kind) {
      out.push_back("not built: " + printable(entry.path));
    }
  }
  if (snapshot.size() != tree.entries().size()) out.push_back("extra entries on disk");
  return out;
}

}  // namespace fernhollow::testing::collection
