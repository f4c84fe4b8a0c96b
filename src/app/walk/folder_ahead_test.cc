/*
 * Tests of the read-ahead that compare what a walk receives with a fixed order or with a walk that
 * has no helpers. A small tree is built on disk, and one driver walks it depth first, awaiting
 * each folder's job before it looks at that job's listing and subfolders, and records every entry
 * as a path below the root. Since the driver takes the helpers, the bound and the part size as
 * arguments, equal results show that none of them changes what the walk sees.
 */
#include "app/walk/folder_ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;

TEST(FolderAhead, WalkOrderIsFolderFirstThenSiblingsInOrder) {
  // root
  //   a (0): x (0), y (1): deep (0)
  //   b (1): z (0)
  auto job = [](FolderJob* parent, std::uint32_t ordinal) {
    auto made = std::make_unique<FolderJob>();
    made->parent = parent;
    made->depth = parent ? parent->depth + 1 : 0;
    made->ordinal = ordinal;
    return made;
  };
  auto root = job(nullptr, 0);
  auto a = job(root.get(), 0), b = job(root.get(), 1);
  auto x = job(a.get(), 0), y = job(a.get(), 1), z = job(b.get(), 0);
  auto deep = job(y.get(), 0);
  const std::vector<const FolderJob*> inOrder = {root.get(), a.get(), x.get(), y.get(),
                                                 deep.get(), b.get(), z.get()};
  // Every ordered pair is tried, so this also checks that no folder comes before itself and that
  // the answer reverses when the arguments are swapped.
  for (std::size_t i = 0; i < inOrder.size(); ++i) {
    for (std::size_t k = 0; k < inOrder.size(); ++k) {
      EXPECT_EQ(walkOrderBefore(inOrder[i], inOrder[k]), i < k) << i << " " << k;
    }
  }
}

void makeTree(TempTree& tree) {
  for (int year = 0; year < 3; ++year) {
    for (int day = 0; day < 6; ++day) {
      const std::string folder = "y" + std::to_string(year) + "/d" + std::to_string(day);
      for (int shot = 0; shot < 5; ++shot) tree.addFile(folder + "/s" + std::to_string(shot));
      if (day % 2 == 0) tree.addFile(folder + "/.thumbs/t");
    }
    tree.addFolder("y" + std::to_string(year) + "/empty");
  }
  tree.addLink("y0", "link");
}

// Every listing, in walk order, as the walk sees it through the read-ahead; `stopAfter`
// ends the walk early.
std::vector<std::string> walkThrough(const std::string& root, std::size_t helpers,
                                     std::size_t bound, std::size_t stopAfter = SIZE_MAX,
                                     std::size_t partEntries = kWholeFolders) {
  std::vector<std::string> seen;
  const std::string prefix = root + "/";
  const int rootFd = openFolder(root.c_str());
  EXPECT_GE(rootFd, 0);
  auto ahead =
      startFolderAhead(RootFolder{rootFd, rootFd, 0, prefix, {}}, {helpers, partEntries}, bound);
  // A folder being walked: next counts its entries, nextSub only those that are folders, since
  // subfolders has no places for other entries.
  struct Open {
    FolderJob* job;
    std::size_t next = 0, nextSub = 0;
  };
  FolderJob& rootFolder = rootJob(*ahead);
  std::vector<Open> open{{&rootFolder}};
  awaitFolder(*ahead, rootFolder);
  while (!open.empty() && seen.size() < stopAfter) {
    Open& top = open.back();
    const FolderListing& listing = top.job->listing;
    if (top.next == listing.entries.size()) {
      open.pop_back();
      continue;
    }
    const FolderEntry& entry = listing.entries[top.next++];
    // Every childPrefix must begin with the root's prefix, which is cut off here: s0 in the first
    // day folder becomes "y0/d0/s0".
    seen.push_back(top.job->childPrefix.substr(prefix.size()) + std::string(listing.name(entry)));
    if (entry.kind != EntryKind::Folder) continue;
    seen.back() += "/";
    // nextSub moves on even when the subfolder turns out not to be listed, or later folders would
    // be paired with the wrong jobs.
    FolderJob& sub = *top.job->subfolders[top.nextSub++];
    // The push may move the vector's elements and leave top dangling, so it comes last in the
    // loop.
    if (awaitFolder(*ahead, sub).listed) open.push_back({&sub});
  }
  // Helpers may still be opening folders relative to rootFd, so it is closed only after they have
  // stopped.
  stopFolderAhead(*ahead);
  closeFolder(rootFd);
  return seen;
}

// Whoever reads a folder, whoever examines its parts, and however far ahead the helpers
// may go, the walk gets the same listings in the same order; a bound of one entry still
// lets it finish.
TEST(FolderAhead, ListingsDoNotDependOnHelpersBoundOrParts) {
  TempTree tree;
  makeTree(tree);
  const std::vector<std::string> alone = walkThrough(tree.root(), 0, kFolderAheadBound);
  // Each year gives itself, six days of a folder and five shots, and "empty": 38. Three even days
  // a year add .thumbs and its file, 18 in all; with the link that makes 133.
  ASSERT_EQ(alone.size(), 3u * (1 + 6 * 6 + 1) + 3 * 3 * 2 + 1);
  struct Case {
    std::size_t helpers, bound, partEntries;
  };
  const Case cases[] = {
      {1, 1, kWholeFolders},
      {4, 1, kWholeFolders},
      {8, 3, kWholeFolders},
      {8, kFolderAheadBound, kWholeFolders},
      {1, 1, 1},
      {4, kFolderAheadBound, 1},
      {8, 3, 2},
      {0, kFolderAheadBound, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walkThrough(tree.root(), c.helpers, c.bound, SIZE_MAX, c.partEntries), alone)
        << c.helpers << " helpers, bound " << c.bound << ", parts of " << c.partEntries;
  }
}

TEST(FolderAhead, StoppingHalfWayDropsTheRest) {
  TempTree tree;
  makeTree(tree);
  const std::vector<std::string> all = walkThrough(tree.root(), 0, kFolderAheadBound);
  // "link" sorts first, so 1 stops before any subfolder is entered, 10 right after the last shot
  // of y0/d0, and 40 inside y0/d5.
  for (std::size_t stopAfter : {1u, 10u, 40u}) {
    for (std::size_t partEntries : {kWholeFolders, std::size_t{2}}) {
      const std::vector<std::string> part = walkThrough(tree.root(), 8, 4, stopAfter, partEntries);
      EXPECT_EQ(part, std::vector<std::string>(all.begin(), all.begin() + stopAfter))
          << "parts of " << partEntries;
    }
  }
}

}  // namespace
}  // namespace fernhollow::app
