/*
 * Tests the sidecar code from its parts up: the name helpers get plain strings, while the
 * existence check and the matching get real files, folders and links, as their outcomes come from
 * stat. The two tests that touch the disk each build a tree of their own, which goes away with
 * them, so no test depends on another.
 */
#include "app/sidecar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_tree.h"

namespace fernhollow::app {
namespace {

using testing::TestTree;

// For ".jpg" the last dot is at index 0, so nothing is left before it; "photo." loses just its
// dot.
TEST(SidecarNames, FilenameWithoutExtensionDropsOnlyTheLastOne) {
  struct Case {
    const char* fn;
    const char* expected;
  };
  const Case cases[] = {
      {"a.b.JPG", "a.b"},  {"img.jpg", "img"}, {"name", "name"},
      {"photo.", "photo"}, {".jpg", ""},       {"x.tar.gz", "x.tar"},
  };
  for (const Case& c : cases) EXPECT_EQ(filenameWithoutExtension(c.fn), c.expected) << c.fn;
}

// The path is split at its last slash before the extension is cut, so the dot in the folder
// "2019.jpg" survives.
TEST(SidecarNames, SidecarPathSharesTheFolderAndBaseName) {
  struct Case {
    const char* jpg;
    const char* expected;
  };
  const Case cases[] = {
      {"img.jpg", "img.cr2"},
      {"/img.jpg", "/img.cr2"},
      {"photos/a.jpg", "photos/a.cr2"},
      {"photos/a.b.JPG", "photos/a.b.cr2"},
      {".thumbs/a.Jpeg", ".thumbs/a.cr2"},
      {"photos/2019.jpg/b.jpeg", "photos/2019.jpg/b.cr2"},
      // A JPEG given as the root itself keeps its spelling; its sidecar path is cleaned.
      {"./a.jpg", "a.cr2"},
      {"photos//x/../a.jpg", "photos/a.cr2"},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecarPath(c.jpg), c.expected) << c.jpg;
}

TEST(SidecarExists, OutcomesOfExaminingThePath) {
  struct Case {
    const char* relative;
    bool exists;
    const char* reason;  // nullptr: no error expected
  };
  const Case cases[] = {
      {"file.cr2", true, nullptr},
      {"folder.cr2", true, nullptr},
      {"tofile.cr2", true, nullptr},
      {"missing.cr2", false, nullptr},
      {"nofolder/x.cr2", false, nullptr},
      {"dangling.cr2", false, nullptr},
      {"loop.cr2", false, "too many levels of symbolic links"},
      {"file.cr2/x.cr2", false, "not a directory"},
  };
  TestTree tree;
  tree.file("file.cr2");
  tree.folder("folder.cr2");
  // stat follows links, so "tofile.cr2" exists, while "dangling.cr2" gives ENOENT and counts as
  // missing, not as an error.
  tree.link("file.cr2", "tofile.cr2");
  tree.link("nothing", "dangling.cr2");
  tree.link("loop2.cr2", "loop.cr2");
  tree.link("loop.cr2", "loop2.cr2");
  for (const Case& c : cases) {
    const std::string path = tree.path(c.relative);
    const ExistsResult result = fileExists(path);
    EXPECT_EQ(result.exists, c.exists) << path;
    if (c.reason == nullptr) {
      EXPECT_FALSE(result.error.has_value()) << path << ": " << result.error->text();
    } else {
      // Ends the test on failure, since the next line reads the optional.
      ASSERT_TRUE(result.error.has_value()) << path;
      EXPECT_EQ(result.error->text(), "stat " + path + ": " + c.reason);
    }
  }
}

// b.jpg and h.jpg are never created, yet are returned: the matching looks at sidecar paths alone.
// The folder e.cr2 counts as a sidecar, and the link loop at d.cr2 gives an error, which keeps
// d.jpg out of the result.
TEST(SidecarMatching, KeepsOrderAndLeavesOutExistingAndUncheckable) {
  TestTree tree;
  tree.file("a.jpg");
  tree.file("a.cr2");
  tree.file("c.JPG");
  tree.file("c.CR2");  // the sidecar extension is lower case only
  tree.file("d.jpg");
  tree.link("d2.cr2", "d.cr2");
  tree.link("d.cr2", "d2.cr2");
  tree.file("e.jpeg");
  tree.folder("e.cr2");
  tree.file("sub/f.jpg");
  tree.file("sub/f.cr2");
  tree.file("sub/g.jpg");
  const std::vector<std::string> jpgFiles = {
      tree.path("b.jpg"),  tree.path("a.jpg"),     tree.path("c.JPG"),     tree.path("d.jpg"),
      tree.path("e.jpeg"), tree.path("sub/g.jpg"), tree.path("sub/f.jpg"), tree.path("h.jpg")};
  EXPECT_EQ(getJpegsWithoutRawSideCar(jpgFiles),
            (std::vector<std::string>{tree.path("b.jpg"), tree.path("c.JPG"),
                                      tree.path("sub/g.jpg"), tree.path("h.jpg")}));
}

}  // namespace
}  // namespace fernhollow::app
