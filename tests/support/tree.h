// A scratch folder tree for one test: made fresh under /tmp, removed with everything in it
// when the TempTree goes out of scope (permissions taken away by the test are given back
// first, so that removal works as any account).
//
// Every helper that makes something creates the missing parent folders, returns the full
// path of what it made, and throws std::runtime_error (naming the call, the path and the
// system's reason) when it cannot: a test must not go on over a tree other than the one
// it describes, and GoogleTest reports the exception as the test's failure.
//
// Links are written as `ln -s` takes them: the target first, then where the link goes.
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

  // The tree's own folder, an absolute path without a trailing "/".
  const std::string& root() const { return root_; }
  // The root joined with a path relative to it; the root itself for "".
  std::string path(std::string_view relative) const;

  // The object holds only the root's name: making entries changes the disk, not it, so
  // these may be called on a const tree.
  // A new file; one that exists already is a failure.
  std::string addFile(std::string_view relative, std::string_view content = "data") const;
  // The file with exactly this content, created or replaced in place.
  std::string writeFile(std::string_view relative, std::string_view content) const;
  // A folder; one that exists already is fine.
  std::string addFolder(std::string_view relative) const;
  // A symbolic link at `relative` holding `target` as it is written.
  std::string addLink(std::string_view target, std::string_view relative) const;
  void setMode(std::string_view relative, mode_t mode) const;
  // Makes the tree the unprivileged runs' own: as root, hands the root folder and
  // everything below it (symbolic links themselves included) to uid/gid 65534; as any
  // other account the tree is that account's already.
  void handToUnprivileged() const;

  // Whether the entry exists, without following a final symbolic link.
  bool has(std::string_view relative) const;
  // Every entry below the root, relative to it, in byte order; folders end in "/".
  std::vector<std::string> entries() const;

 private:
  std::string createFile(std::string_view relative, std::string_view content, int flags) const;
  void addParents(std::string_view relative) const;

  std::string root_;
};

}  // namespace fernhollow::testing
