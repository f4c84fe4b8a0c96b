// A temporary folder tree for one test, removed again when the test ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::testing {

class TempTree {
 public:
  TempTree();  // a fresh folder under /tmp
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // The root joined with a path relative to it; the root itself for "".
  std::string path(std::string_view relative) const;

  // The helpers below create missing parent folders and throw on failure.
  void addFile(std::string_view relative, std::string_view content = "data");
  void addFolder(std::string_view relative);
  void addSymlink(std::string_view relative, std::string_view target);
  void setMode(std::string_view relative, mode_t mode);
  // Makes the tree the unprivileged runs' own: as root, hands the root folder and
  // everything below it (symbolic links themselves included) to uid/gid 65534; as any
  // other account the tree is that account's already.
  void handToUnprivileged();

  // Whether the entry exists, without following a final symbolic link.
  bool has(std::string_view relative) const;
  // Every entry below the root, relative to it, in byte order; folders end in "/".
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

}  // namespace fernhollow::testing
