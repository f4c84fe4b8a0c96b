#include "app/tree/folder_chain.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::DescriptorLimit;
using testing::openDescriptors;
using testing::TempTree;

FolderId idOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return folderIdOf(st);
}

FolderId idOfFd(int fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  return folderIdOf(st);
}

// The folders of a tree, as the walk would describe them: each relative path with a key
// and the identity it was seen as.
class Folders {
 public:
  explicit Folders(const TempTree& tree) : tree_(tree) {}

  // Sets chain.way to the folders of `relative` ("a/b/c"), seen as they are now.
  void wayTo(FolderChain& chain, const std::string& relative) {
    chain.way.clear();
    names_.reserve(64);
    std::string at;
    for (std::size_t begin = 0; begin <= relative.size();) {
      std::size_t end = relative.find('/', begin);
      if (end == std::string::npos) end = relative.size();
      at += (at.empty() ? "" : "/") + relative.substr(begin, end - begin);
      chain.way.push_back(
          {keyOf(at), nameOf(relative.substr(begin, end - begin)), idOf(tree_.path(at))});
      begin = end + 1;
    }
  }

 private:
  std::uint64_t keyOf(const std::string& path) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == path) return i + 1;
    }
    paths_.push_back(path);
    return paths_.size();
  }
  const char* nameOf(const std::string& name) {
    names_.push_back(name);
    return names_.back().c_str();
  }

  const TempTree& tree_;
  std::vector<std::string> paths_;
  std::vector<std::string> names_;  // reserved up front, so the pointers stay valid
};

std::string deepPath(int levels) {
  std::string path = "d1";
  for (int level = 2; level <= levels; ++level) path += "/d" + std::to_string(level);
  return path;
}

class FolderChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override { ::close(root); }

  TempTree tree;
  Folders folders{tree};
  int root = -1;
};

// Folders come one after another in the same part of the tree: what two of them share
// of the way down stays open, the same descriptors, and only the rest is opened.
TEST_F(FolderChainTest, ConsecutiveFoldersShareTheWayDown) {
  tree.addFolder("a/b/c");
  tree.addFolder("a/b/d");
  const int before = openDescriptors();
  const ChainRules rules{O_RDONLY, 8, false, nullptr};
  FolderChain chain;
  folders.wayTo(chain, "a/b/c");
  const FolderReach c = reachFolder(chain, root, rules);
  ASSERT_TRUE(c.reached());
  EXPECT_EQ(idOfFd(c.fd), idOf(tree.path("a/b/c")));
  ASSERT_EQ(chain.held.size(), 3u);
  const int a = chain.held[0].fd, b = chain.held[1].fd;
  folders.wayTo(chain, "a/b/d");
  const FolderReach d = reachFolder(chain, root, rules);
  ASSERT_TRUE(d.reached());
  EXPECT_EQ(idOfFd(d.fd), idOf(tree.path("a/b/d")));
  ASSERT_EQ(chain.held.size(), 3u);
  EXPECT_EQ(chain.held[0].fd, a);
  EXPECT_EQ(chain.held[1].fd, b);
  EXPECT_EQ(openDescriptors(), before + 3);
  EXPECT_EQ(releaseChain(chain, rules), 3u);
  EXPECT_EQ(openDescriptors(), before);
  // An empty way is the root itself.
  chain.way.clear();
  EXPECT_EQ(reachFolder(chain, root, rules).fd, root);
}

// However deep the folder, no more than maxHeld stay open; a folder higher up that is
// no longer held is reached from the root again.
TEST_F(FolderChainTest, AtMostMaxHeldStayOpenAtAnyDepth) {
  tree.addFolder(deepPath(30));
  const int before = openDescriptors();
  const ChainRules rules{O_RDONLY, 4, false, nullptr};
  FolderChain chain;
  folders.wayTo(chain, deepPath(30));
  const FolderReach deep = reachFolder(chain, root, rules);
  ASSERT_TRUE(deep.reached());
  EXPECT_EQ(idOfFd(deep.fd), idOf(tree.path(deepPath(30))));
  EXPECT_EQ(chain.held.size(), 4u);
  EXPECT_EQ(openDescriptors(), before + 4);
  folders.wayTo(chain, deepPath(10));
  const FolderReach higher = reachFolder(chain, root, rules);
  ASSERT_TRUE(higher.reached());
  EXPECT_EQ(idOfFd(higher.fd), idOf(tree.path(deepPath(10))));
  EXPECT_LE(chain.held.size(), 4u);
  releaseChain(chain, rules);
  EXPECT_EQ(openDescriptors(), before);
}

struct Move {
  const char* what;
  bool newFolder;  // something takes the moved folder's place
  int err;
  bool replaced;
};

// A held folder, moved away since it was opened, still leads where it went: only the
// check against its parent on every reach, which the deletion asks for, catches it.
TEST_F(FolderChainTest, AHeldFolderThatMovedIsCaughtOnlyWhenChecked) {
  const Move moves[] = {
      {"moved away", false, ENOENT, false},
      {"moved away, another folder in its place", true, 0, true},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.what);
    TempTree other;
    other.addFolder("a/b");
    const int otherRoot = ::open(other.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(otherRoot, 0);
    Folders otherFolders(other);
    const ChainRules checked{O_PATH, 8, true, nullptr};
    const ChainRules trusted{O_PATH, 8, false, nullptr};
    FolderChain checkedChain, trustedChain;
    otherFolders.wayTo(checkedChain, "a/b");
    trustedChain.way = checkedChain.way;
    ASSERT_TRUE(reachFolder(checkedChain, otherRoot, checked).reached());
    ASSERT_TRUE(reachFolder(trustedChain, otherRoot, trusted).reached());
    ASSERT_EQ(::rename(other.path("a").c_str(), other.path("a-moved").c_str()), 0);
    if (move.newFolder) other.addFolder("a/b");
    const FolderReach again = reachFolder(checkedChain, otherRoot, checked);
    EXPECT_EQ(again.err, move.err);
    EXPECT_EQ(again.replaced, move.replaced);
    EXPECT_EQ(again.fd, -1);
    const FolderReach trustedAgain = reachFolder(trustedChain, otherRoot, trusted);
    ASSERT_TRUE(trustedAgain.reached());
    EXPECT_EQ(idOfFd(trustedAgain.fd), idOf(other.path("a-moved/b")));
    releaseChain(checkedChain, checked);
    releaseChain(trustedChain, trusted);
    ::close(otherRoot);
  }
}

// Short of descriptors, the chain gives up its shallower folders and goes on with the
// parent alone: two free descriptors reach any depth. With one, nothing below the root's
// own children can be reached, and a reader with nobody to wait for gives up.
TEST_F(FolderChainTest, ShortOfDescriptorsTheShallowerHeldGoFirst) {
  tree.addFolder(deepPath(12));
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "not counted");
    SharedDescriptors shared;
    const ChainRules rules{O_RDONLY, 8, false, counted ? &shared : nullptr};
    FolderChain chain;
    folders.wayTo(chain, deepPath(12));
    FolderReach reach;
    {
      DescriptorLimit limit(2);
      reach = reachFolder(chain, root, rules);
    }
    ASSERT_TRUE(reach.reached()) << reach.err;
    EXPECT_EQ(idOfFd(reach.fd), idOf(tree.path(deepPath(12))));
    EXPECT_LE(chain.held.size(), 2u);
    releaseChain(chain, rules);
    {
      DescriptorLimit limit(1);
      reach = reachFolder(chain, root, rules);
    }
    EXPECT_EQ(reach.err, EMFILE);
    releaseChain(chain, rules);
    EXPECT_EQ(shared.holding, 0);
  }
}

}  // namespace
}  // namespace fernhollow::app
