// The scratch tree leaves nothing behind, whatever a test did to it.
#include "support/tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace fernhollow::testing {
namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A path beyond PATH_MAX, folders without permissions and a link to outside: all go, and
// the link's target stays.
TEST(TempTree, RemovesEverythingBelowItsRoot) {
  TempTree outside;
  outside.addFile("kept");
  std::string root;
  {
    TempTree tree;
    root = tree.root();
    std::string relative;
    while (tree.path(relative).size() < PATH_MAX) relative += std::string(200, 'd') + "/";
    // Each level from the one above it: the whole path is too long for a single call.
    int folder = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (std::size_t at = 0; at < relative.size(); at += 201) {
      const std::string name = relative.substr(at, 200);
      ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
      const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      folder = next;
      ASSERT_GE(folder, 0);
    }
    const int file = ::openat(folder, "deep.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(folder);
    tree.addFile("locked/inner/a.jpg");
    tree.setMode("locked/inner", 0);
    tree.setMode("locked", 0);
    tree.addLink(outside.path("kept"), "out");
  }
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(exists(outside.path("kept")));
}

TEST(TempTree, ListsWhatItHoldsAndRefusesToMakeAFileTwice) {
  TempTree tree;
  EXPECT_EQ(tree.addFile("a/b.jpg"), tree.root() + "/a/b.jpg");
  EXPECT_EQ(tree.addLink("b.jpg", "a/c.cr2"), tree.path("a/c.cr2"));
  EXPECT_EQ(tree.addFolder("a/d"), tree.path("a/d"));
  EXPECT_EQ(tree.writeFile("a/b.jpg", "new"), tree.path("a/b.jpg"));
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"a/", "a/b.jpg", "a/c.cr2", "a/d/"}));
  EXPECT_THROW(tree.addFile("a/b.jpg"), std::runtime_error);
  EXPECT_EQ(tree.path(""), tree.root());
}

}  // namespace
}  // namespace fernhollow::testing
