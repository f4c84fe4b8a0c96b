/*
 * Checks the two-step matching on real files in a temporary tree: which JPEGs count as lacking a
 * sidecar, and that outcomes and matches keep list order for several helper counts and windows.
 * The tests prepare their expected results without the read-ahead, then compare.
 */
#include "app/reference/two_step.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/reference/sidecar_ahead.h"
#include "logging/log.h"
#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;

TEST(SidecarMatching, KeepsOrderAndLeavesOutExistingAndUncheckable) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("c.JPG");
  tree.addFile("c.CR2");  // the sidecar extension is lower case only
  tree.addFile("d.jpg");
  // The two links point at each other, so examining d.cr2 fails with ELOOP. That is neither
  // present nor missing, and d.jpg is left out.
  tree.addLink("d2.cr2", "d.cr2");
  tree.addLink("d.cr2", "d2.cr2");
  tree.addFile("e.jpeg");
  // A folder counts as an existing sidecar, so e.jpeg is left out as well.
  tree.addFolder("e.cr2");
  tree.addFile("sub/f.jpg");
  tree.addFile("sub/f.cr2");
  tree.addFile("sub/g.jpg");
  // b.jpg and h.jpg are not on disk, as only the sidecar's path is examined. sub/g.jpg stands
  // before h.jpg, so a sorted result would fail.
  const PathList jpgFiles = {tree.path("b.jpg"),     tree.path("a.jpg"),  tree.path("c.JPG"),
                             tree.path("d.jpg"),     tree.path("e.jpeg"), tree.path("sub/g.jpg"),
                             tree.path("sub/f.jpg"), tree.path("h.jpg")};
  EXPECT_EQ(getJpegsWithoutRawSideCar(jpgFiles),
            (std::vector<std::string>{tree.path("b.jpg"), tree.path("c.JPG"),
                                      tree.path("sub/g.jpg"), tree.path("h.jpg")}));
}

// Outcomes come back in list order whoever examined them, also when the window is
// small enough that its slots are used over and over and helpers must wait for room.
TEST(SidecarReadAhead, OutcomesInListOrderWhateverTheWindow) {
  TempTree tree;
  tree.addFile("kept.cr2");
  tree.addLink("loop2.cr2", "loop.cr2");
  tree.addLink("loop.cr2", "loop2.cr2");
  tree.addFile("plain");
  PathList jpgFiles;
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) {
    // i * 7 % 4 runs 0, 3, 2, 1 and repeats, so neighbours expect different outcomes and a result
    // shifted by one slot shows.
    switch (i * 7 % 4) {
      case 0:
        jpgFiles.push_back(tree.path("kept.jpg"));
        expected.push_back(0);
        break;
      case 1:
        jpgFiles.push_back(tree.path("gone" + std::to_string(i) + ".JPG"));
        expected.push_back(ENOENT);
        break;
      case 2:
        jpgFiles.push_back(tree.path("loop.jpeg"));
        expected.push_back(ELOOP);
        break;
      default:
        // plain is a regular file, so a path below it fails with ENOTDIR.
        jpgFiles.push_back(tree.path("plain/x.jpg"));
        expected.push_back(ENOTDIR);
    }
  }
  struct Case {
    std::size_t helpers;
    SidecarWindow window;
  };
  // {4, {3, 2}} has 3 * 2 = 6 slots for 200 JPEGs, so they are refilled many times. The default
  // chunk of 256 holds the whole list, which leaves work for one helper only.
  const Case cases[] = {{0, {}}, {1, {1, 1}}, {4, {3, 2}}, {8, {1, 3}}, {8, {7, 64}}, {3, {}}};
  for (const Case& c : cases) {
    const auto ahead = startSidecarAhead(jpgFiles, c.helpers, c.window);
    std::vector<int> outcomes;
    for (std::size_t i = 0; i < jpgFiles.size(); ++i) outcomes.push_back(awaitSidecar(*ahead, i));
    stopSidecarAhead(*ahead);
    EXPECT_EQ(outcomes, expected) << c.helpers << " helpers, chunks of " << c.window.chunk << ", "
                                  << c.window.chunksAhead << " ahead";
  }
}

TEST(SidecarReadAhead, SameMatchesWhoeverExamines) {
  TempTree tree;
  PathList jpgFiles;
  std::vector<std::string> missing;
  for (int i = 0; i < 3000; ++i) {
    const std::string jpg =
        tree.path("f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".jpg");
    jpgFiles.push_back(jpg);
    // Every third JPEG gets no sidecar, 1000 of the 3000. With 1 helper the chunk is 3000 / 4 =
    // 750, cut to 256; with 8 it is 93.
    if (i % 3 == 0) {
      missing.push_back(jpg);
    } else {
      tree.addFile("f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".cr2");
    }
  }
  // A thousand lines per run would only bury the test's own output.
  logging::setLevel(logging::Level::Warn);
  for (std::size_t helpers : {0u, 1u, 8u}) {
    EXPECT_EQ(getJpegsWithoutRawSideCar(jpgFiles, helpers), missing) << helpers << " helpers";
  }
  // The level outlives the test, so it is set back to Info for whatever runs next.
  logging::setLevel(logging::Level::Info);
}

}  // namespace
}  // namespace fernhollow::app
