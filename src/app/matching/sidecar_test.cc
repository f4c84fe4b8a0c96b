/*
 * Checks how a sidecar's path is derived from a JPEG's path and what examining such a path
 * reports. The name tests compare plain strings, while the existence test builds a temporary tree
 * of files, folders and links and runs fileExists on real paths in it.
 */
#include "app/matching/sidecar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;

TEST(SidecarNames, FilenameWithoutExtensionDropsOnlyTheLastOne) {
  struct Case {
    const char* fn;
    const char* expected;
  };
  // A name that is only an extension leaves an empty base, and a trailing dot counts as an empty
  // extension.
  const Case cases[] = {
      {"a.b.JPG", "a.b"},  {"img.jpg", "img"}, {"name", "name"},
      {"photo.", "photo"}, {".jpg", ""},       {"x.tar.gz", "x.tar"},
  };
  for (const Case& c : cases) EXPECT_EQ(filenameWithoutExtension(c.fn), c.expected) << c.fn;
}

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
  // Links are followed, so a dangling one counts as missing without an error, just like a folder
  // that is not there. A loop, or a file used as a folder, leaves the question open and must carry
  // an error.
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
  TempTree tree;
  tree.addFile("file.cr2");
  tree.addFolder("folder.cr2");
  tree.addLink("file.cr2", "tofile.cr2");
  tree.addLink("nothing", "dangling.cr2");
  // These two links point at each other, so resolving either ends in ELOOP.
  tree.addLink("loop2.cr2", "loop.cr2");
  tree.addLink("loop.cr2", "loop2.cr2");
  for (const Case& c : cases) {
    const std::string path = tree.path(c.relative);
    const ExistsResult result = fileExists(path);
    EXPECT_EQ(result.exists, c.exists) << path;
    if (c.reason == nullptr) {
      // The message reads the error only when the check fails, which is when there is one.
      EXPECT_FALSE(result.error.has_value()) << path << ": " << result.error->text();
    } else {
      // ASSERT rather than EXPECT, since the next line dereferences the error.
      ASSERT_TRUE(result.error.has_value()) << path;
      EXPECT_EQ(result.error->text(), "stat " + path + ": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace fernhollow::app
