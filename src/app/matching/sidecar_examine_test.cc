#include "app/matching/sidecar_examine.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tree.h"
#include "support/working_directory.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;
using testing::WorkingDirectoryGuard;

// Whatever the path, examining it relative to its folder must give what examining it
// whole gives; the table runs through one SidecarFolder, so that folders are kept,
// switched and come back.
TEST(SidecarExamine, RelativeToTheFolderAnswersAsTheWholePath) {
  TempTree tree;
  tree.addFile("real/kept.cr2");
  tree.addFolder("real/folder.cr2");
  tree.addLink("kept.cr2", "real/tokept.cr2");
  tree.addLink("nothing", "real/dangling.cr2");
  tree.addLink("loop2.cr2", "real/loop.cr2");
  tree.addLink("loop.cr2", "real/loop2.cr2");
  tree.addFile("real/file");
  tree.addLink("real", "link");
  // A chain of exactly as many links as one examination may follow: through the folder
  // it is fine, but reached through the link to the folder it is one too many.
  constexpr int kMostLinks = 40;
  tree.addFile("real/end");
  for (int i = 1; i <= kMostLinks; ++i) {
    tree.addLink(i == kMostLinks ? "end" : "chain" + std::to_string(i + 1),
                 "real/chain" + std::to_string(i));
  }
  const std::string root = tree.root();
  std::string deep = root;
  while (deep.size() < PATH_MAX) deep += "/real/..";
  const struct {
    std::string path;
    int err;
  } cases[] = {
      {root + "/real/kept.cr2", 0},
      {root + "/real/missing.cr2", ENOENT},
      {root + "/real/folder.cr2", 0},
      {root + "/real/tokept.cr2", 0},
      {root + "/real/dangling.cr2", ENOENT},
      {root + "/real/loop.cr2", ELOOP},
      {root + "/real/file/x.cr2", ENOTDIR},
      {root + "/nofolder/x.cr2", ENOENT},
      {root + "/real/chain1", 0},
      {root + "/link/chain1", ELOOP},
      {root + "/link/kept.cr2", 0},
      {root + "/real/kept.cr2", 0},
      {deep + "/kept.cr2", ENAMETOOLONG},
      {"/", 0},
      {"/nothing-here.cr2", ENOENT},
      {"real/kept.cr2", 0},
      {"link/chain1", ELOOP},
      {"real/chain1", 0},
      {"kept.cr2", ENOENT},
  };
  WorkingDirectoryGuard restore;
  ASSERT_EQ(::chdir(root.c_str()), 0);
  SidecarFolder folder;
  folder.workingDirectory = currentWorkingDirectory();
  for (const auto& c : cases) {
    EXPECT_EQ(examineSidecar(c.path), c.err) << c.path;
    EXPECT_EQ(examineSidecarIn(folder, c.path), c.err) << c.path;
  }
  closeSidecarFolder(folder);
}

// Without a known working directory relative folders are examined by path, which still
// gives the same answers.
TEST(SidecarExamine, UnknownWorkingDirectoryStillAnswersRight) {
  TempTree tree;
  tree.addFile("real/kept.cr2");
  WorkingDirectoryGuard restore;
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  SidecarFolder folder;
  EXPECT_EQ(examineSidecarIn(folder, "real/kept.cr2"), 0);
  EXPECT_EQ(examineSidecarIn(folder, "real/missing.cr2"), ENOENT);
  EXPECT_EQ(examineSidecarIn(
                folder, "../" + tree.root().substr(tree.root().rfind('/') + 1) + "/real/kept.cr2"),
            0);
  closeSidecarFolder(folder);
}

}  // namespace
}  // namespace fernhollow::app
