#include "app/tree/folder_open.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;

FolderId idOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return folderIdOf(st);
}

struct SeenCase {
  const char* what;
  std::function<void(const TempTree&)> make;  // makes "x" beside the folder "seen"
  const char* seen;                           // whose identity "x" is expected to have
  int err;
  bool replaced;
};

// What stands at a name the walk saw as a folder: the folder itself is reached; a
// symbolic link (wherever it leads) or another folder is a replaced folder; anything
// else is the system's own answer.
TEST(FolderOpen, OnlyTheFolderThatWasSeenIsReached) {
  const SeenCase cases[] = {
      {"the folder seen", [](const TempTree& t) { t.addFolder("x"); }, "x", 0, false},
      {"a link to the folder seen", [](const TempTree& t) { t.addLink("seen", "x"); }, "seen", 0,
       true},
      {"a dangling link", [](const TempTree& t) { t.addLink("nowhere", "x"); }, "seen", 0, true},
      {"another folder", [](const TempTree& t) { t.addFolder("x"); }, "seen", 0, true},
      {"a file", [](const TempTree& t) { t.addFile("x"); }, "seen", ENOTDIR, false},
      {"nothing", [](const TempTree&) {}, "seen", ENOENT, false},
  };
  for (const SeenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.addFolder("seen");
    c.make(tree);
    const FolderId seen = idOf(tree.path(c.seen));
    const int root = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    for (const int flags : {O_RDONLY, O_PATH}) {
      const FolderReach opened = openSeenFolder(root, "x", seen, flags);
      EXPECT_EQ(opened.err, c.err);
      EXPECT_EQ(opened.replaced, c.replaced);
      EXPECT_EQ(opened.reached(), opened.fd >= 0);
      if (opened.fd >= 0) {
        struct stat st;
        EXPECT_EQ(::fstat(opened.fd, &st), 0);
        EXPECT_EQ(folderIdOf(st), seen);
        ::close(opened.fd);
      }
    }
    const FolderReach checked = checkSeenFolder(root, "x", seen);
    EXPECT_EQ(checked.err, c.err);
    EXPECT_EQ(checked.replaced, c.replaced);
    EXPECT_EQ(checked.fd, -1);
    ::close(root);
  }
}

}  // namespace
}  // namespace fernhollow::app
