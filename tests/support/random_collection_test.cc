// The random collections hold what the tests that use them count on: a link made on
// disk leads where its description says, and a dated tree with permission trouble has
// each kind of trouble that the runs over it must meet.
#include "support/random_collection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "support/tree.h"

namespace fernhollow::testing::collection {
namespace {

constexpr Options kDated{.layout = Options::Layout::Dated, .permissionTrouble = true};

// Written the short way, by way of the root, absolute or into the outside tree: each
// link reaches the very entry it names, and one whose target is not in the tree reaches
// nothing.
TEST(RandomCollection, LinksOnDiskLeadWhereTheDescriptionSays) {
  int reached = 0;
  for (const Options& options : {Options{}, kDated}) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      const Description tree = randomCollection(seed, options);
      TempTree disk;
      TempTree outside;
      buildOutside(outside.root());
      build(tree, disk.root(), outside.root());
      for (const Entry& link : tree.entries()) {
        if (link.kind != Kind::Link) continue;
        const Entry* target = link.outside ? nullptr : tree.find(link.target);
        if (!link.outside && (target == nullptr || target->kind == Kind::Link)) {
          // Dangling, or a link again (followed further, perhaps in a loop).
          if (target == nullptr) {
            struct stat info;
            EXPECT_NE(::stat(disk.path(link.path).c_str(), &info), 0) << printable(link.path);
          }
          continue;
        }
        struct stat throughLink, atTarget;
        const std::string targetPath =
            link.outside ? outside.path(link.target) : disk.path(link.target);
        ASSERT_EQ(::stat(disk.path(link.path).c_str(), &throughLink), 0)
            << printable(link.path) << ": " << std::strerror(errno);
        ASSERT_EQ(::lstat(targetPath.c_str(), &atTarget), 0) << printable(targetPath);
        EXPECT_EQ(throughLink.st_ino, atTarget.st_ino)
            << printable(link.path) << " -> " << printable(link.target);
        ++reached;
      }
    }
  }
  EXPECT_GT(reached, 100);
}

bool hasFolder(const Description& tree, const std::string& path, mode_t mode) {
  const Entry* folder = tree.find(path);
  return folder != nullptr && folder->kind == Kind::Folder && folder->mode == mode;
}

TEST(RandomCollection, DatedTreesWithPermissionTroubleHaveEveryKind) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Description tree = randomCollection(seed, kDated);
    int shots = 0, loops = 0, behindVault = 0;
    for (const Entry& entry : tree.entries()) {
      shots += entry.shot;
      if (entry.kind != Kind::Link) continue;
      // Relative, so that the tree seen through a mount of it is the same tree.
      EXPECT_FALSE(entry.absolute || entry.outside) << entry.path;
      behindVault += entry.target == "vault/x.cr2";
      const Entry* target = tree.find(entry.target);
      loops += target != nullptr && target->kind == Kind::Link && target->target == entry.path;
    }
    EXPECT_GT(shots, 1);
    EXPECT_GE(loops, 2);  // both links of a loop
    EXPECT_GE(behindVault, 1);
    EXPECT_TRUE(hasFolder(tree, "vault", 0000));
    EXPECT_TRUE(tree.taken("vault/x.cr2"));
    const bool sealed = hasFolder(tree, "2018a", 0600) || hasFolder(tree, "zz", 0600);
    EXPECT_EQ(sealed, seed % 4 == 2);
    if (!sealed) {
      EXPECT_TRUE(hasFolder(tree, "readonly", 0500));
      EXPECT_TRUE(tree.taken("readonly/a.jpg") && !tree.taken("readonly/a.cr2"));
    }
  }
}

TEST(RandomCollection, NoTroubleAskedForNoneMade) {
  for (const Options& options : {Options{}, Options{.layout = Options::Layout::Dated}}) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const Description tree = randomCollection(seed, options);
      for (const Entry& entry : tree.entries()) {
        EXPECT_FALSE(entry.mode.has_value()) << printable(entry.path);
      }
    }
  }
}

}  // namespace
}  // namespace fernhollow::testing::collection
