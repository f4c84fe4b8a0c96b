/*
 * Runs findAllJpgFiles over small trees built on disk and compares the list it returns, order
 * included, with the paths expected. Tests that expect success go through scanOk, which turns a
 * scan error into a test failure; the error tests call the scan directly to look at the error's
 * parts. All use the overload that picks the number of helpers itself. The working directory and
 * the descriptor limit belong to the whole process, so the tests that change them do so under an
 * object scoped to the change.
 */
#include "app/scan.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/test_tree.h"

namespace fernhollow::app {
namespace {

using testing::TestTree;
using testing::WorkingDirectoryGuard;
using Paths = std::vector<std::string>;

Paths underRoot(const TestTree& tree, const Paths& relative) {
  Paths out;
  for (const std::string& r : relative) out.push_back(tree.path(r));
  return out;
}

// Scans and expects success; the list otherwise.
Paths scanOk(const std::string& root) {
  ScanResult result = findAllJpgFiles(root);
  // The message is evaluated only when the expectation fails, so error holds a value whenever
  // text() is called on it.
  EXPECT_FALSE(result.error.has_value()) << root << ": " << result.error->text();
  return result.jpgFiles;
}

// Names are compared folder by folder, not as whole paths: "a" sorts before "a-b.jpg", so its
// contents come first. Sorting the paths would put "a-b.jpg" ahead of "a/x.jpg", as "-" is a lower
// byte than "/".
TEST(ScanOrder, FolderBeforeContentsEachFolderInByteOrder) {
  TestTree tree;
  tree.file("B.jpg");
  tree.file("a/x.jpg");
  tree.file("a/w/deep.jpg");
  tree.file("a-b.jpg");
  tree.file("a.jpg");
  // A byte above 0x7f sorts after every ASCII name only under unsigned comparison.
  tree.file("\xc3\xa9t\xc3\xa9.jpg");
  tree.file("Z.jpg");
  EXPECT_EQ(scanOk(tree.root()), underRoot(tree, {"B.jpg", "Z.jpg", "a/w/deep.jpg", "a/x.jpg",
                                                  "a-b.jpg", "a.jpg", "\xc3\xa9t\xc3\xa9.jpg"}));
}

TEST(ScanSelection, ExtensionInAnyLetterCaseOnNonDirectories) {
  struct Case {
    const char* name;
    bool collected;
  };
  // Only what follows the last dot counts, so "photo.jpg.bak" is out and "photo.jpg.jpeg" is in.
  // ".jpg" would pass as an extension but is dropped earlier as a hidden name.
  const Case cases[] = {
      {"photo.JPG", true},      {"photo.Jpeg", true},     {"photo.jpeg", true},
      {"shot.jPg", true},       {"photo.jpg.bak", false}, {"photo.jpe", false},
      {"photo.", false},        {"jpg", false},           {".jpg", false},
      {"photo.cr2", false},     {"photojpg", false},      {"photo.jpegs", false},
      {"photo.jpg.jpeg", true}, {".hidden.jpg", false},
  };
  TestTree tree;
  Paths expected;
  for (const Case& c : cases) {
    tree.file(c.name);
    if (c.collected) expected.push_back(tree.path(c.name));
  }
  // With everything in one folder, sorting whole paths gives the walk order, since std::string
  // compares bytes as unsigned.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scanOk(tree.root()), expected);
}

// A hidden folder is logged as skipped, yet the walk still descends into it; only hidden files are
// lost, here ".b.jpg" and ".d.jpeg".
TEST(ScanSelection, HiddenFoldersAreSearched) {
  TestTree tree;
  tree.file(".thumbs/a.jpg");
  tree.file(".thumbs/.b.jpg");
  tree.file(".thumbs/.inner/c.jpg");
  tree.file(".d.jpeg");
  EXPECT_EQ(scanOk(tree.root()), underRoot(tree, {".thumbs/.inner/c.jpg", ".thumbs/a.jpg"}));
}

// "real/inner.jpg" is expected once, although two links also lead to its folder. "tofolder.jpg" is
// listed because a link is not a directory, whatever it points to.
TEST(ScanSelection, LinksAreCollectedByNameAndNeverEntered) {
  TestTree tree;
  tree.file("real/inner.jpg");
  tree.file("file.txt");
  tree.link("file.txt", "tofile.jpg");
  tree.link("real", "tofolder.jpg");
  tree.link("missing", "dangling.jpg");
  tree.link("real", "folderlink");
  EXPECT_EQ(scanOk(tree.root()),
            underRoot(tree, {"dangling.jpg", "real/inner.jpg", "tofile.jpg", "tofolder.jpg"}));
}

TEST(ScanSelection, FoldersNamedLikeJpegsAreEnteredNotCollected) {
  TestTree tree;
  tree.file("2019.jpg/b.jpg");
  tree.folder("2020.JPEG");
  EXPECT_EQ(scanOk(tree.root()), underRoot(tree, {"2019.jpg/b.jpg"}));
}

// Roots as a user writes them, relative to a working directory inside the tree: the
// paths handed on are the root joined with each name, except a root that is no folder.
TEST(ScanRoots, PathsFollowTheRootAsWritten) {
  struct Case {
    const char* workingDirectory;
    const char* root;
    Paths expected;
  };
  // lstat sees "link" itself, a non-directory without a JPEG extension, while the slash in "link/"
  // makes it resolve to the folder. A folder root is cleaned before names are joined, so
  // "photos/2019/.." yields "photos/a.jpg"; a root that is a file is returned exactly as written.
  const Case cases[] = {
      {"photos", ".", {".cache/c.jpg", "2019/b.jpg", "a.jpg"}},
      {"photos", "./", {".cache/c.jpg", "2019/b.jpg", "a.jpg"}},
      {".", "./photos/", {"photos/.cache/c.jpg", "photos/2019/b.jpg", "photos/a.jpg"}},
      {".", "photos//2019/", {"photos/2019/b.jpg"}},
      {".", "photos/2019/..", {"photos/.cache/c.jpg", "photos/2019/b.jpg", "photos/a.jpg"}},
      {"photos/2019", "..", {"../.cache/c.jpg", "../2019/b.jpg", "../a.jpg"}},
      {".", "link", {}},
      {".", "link/", {"link/.cache/c.jpg", "link/2019/b.jpg", "link/a.jpg"}},
      {".", "link.jpg", {"link.jpg"}},
      {".", "photos/a.jpg", {"photos/a.jpg"}},
      {".", ".//photos//a.jpg", {".//photos//a.jpg"}},
  };
  TestTree tree;
  tree.file("photos/a.jpg");
  tree.file("photos/x.cr2");
  tree.file("photos/2019/b.jpg");
  tree.file("photos/.cache/c.jpg");
  tree.link("photos", "link");
  tree.link("photos", "link.jpg");
  WorkingDirectoryGuard restore;
  for (const Case& c : cases) {
    // A relative root means nothing in the wrong folder, so a failed chdir ends the test.
    ASSERT_EQ(::chdir(tree.path(c.workingDirectory).c_str()), 0);
    EXPECT_EQ(scanOk(c.root), c.expected) << "root " << c.root << " in " << c.workingDirectory;
  }
}

TEST(ScanRoots, AbsoluteRootThatIsAJpegIsTheOnlyEntry) {
  TestTree tree;
  tree.file("photo.jpg");
  const std::string root = tree.root() + "//photo.jpg";
  EXPECT_EQ(scanOk(root), Paths{root});
}

TEST(ScanErrors, RootThatCannotBeExaminedEndsTheScan) {
  struct Case {
    const char* relative;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "no such file or directory"},
      {"missing/", "no such file or directory"},
      {"file.txt/x", "not a directory"},
  };
  TestTree tree;
  tree.file("file.txt");
  for (const Case& c : cases) {
    const std::string root = tree.path(c.relative);
    const ScanResult result = findAllJpgFiles(root);
    // The next line dereferences the error, so the test must end here without one.
    ASSERT_TRUE(result.error.has_value()) << root;
    EXPECT_EQ(result.error->text(), "lstat " + root + ": " + c.reason);
    EXPECT_TRUE(result.jpgFiles.empty());
  }
}

// Paths grow by two bytes a level, so a tree this deep runs into the path length limit
// well before its bottom; the walk must get there without exhausting the stack and end
// on the first entry whose path is too long.
TEST(ScanErrors, VeryDeepTreeEndsOnThePathLengthLimit) {
  constexpr int kLevels = 3000;
  TestTree tree;
  int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int built = 0;
  for (; built < kLevels; ++built) {
    // Each level is made relative to its parent's descriptor, because a full path would exceed
    // PATH_MAX before the last level.
    if (::mkdirat(fd, "d", 0755) != 0) break;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd < 0) break;
  }
  // An EXPECT carries on after a failure, so levels built before a failing mkdirat are still
  // removed below.
  EXPECT_EQ(built, kLevels);

  if (fd >= 0 && built == kLevels) {
    // PATH_MAX counts the terminating NUL, so the first path of at least that many characters is
    // too long. With 4096 and a root of 10 characters, that is reached after 2043 levels, well
    // within kLevels.
    std::string tooLong = tree.root();
    while (tooLong.size() < PATH_MAX) tooLong += "/d";
    const ScanResult result = findAllJpgFiles(tree.root());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->op, "lstat");
    EXPECT_EQ(result.error->err, ENAMETOOLONG);
    EXPECT_EQ(result.error->path, tooLong);
  }

  // Back up level by level, removing each folder from its parent.
  for (int level = built; level > 0 && fd >= 0; --level) {
    // The parent is found through the current descriptor, which therefore stays open until this
    // call is done.
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd >= 0) {
      EXPECT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
    }
  }
  if (fd >= 0) ::close(fd);
}

// Lowers the descriptor limit so that only `spare` more descriptors can be opened.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    // open returns the lowest free number and the limit is one above the highest number allowed.
    // If 5 is free, a spare of 1 sets the limit to 6, leaving just descriptor 5. The hard limit
    // stays as it was, so the destructor can raise the soft one again.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ScanFolders, OneFolderDescriptorSufficesAtAnyDepth) {
  TestTree tree;
  std::string deep;
  for (int level = 0; level < 20; ++level) deep += "sub/";
  tree.file(deep + "bottom.jpg");
  tree.file("top.jpg");
  Paths found;
  {
    // A walk that kept a parent open while opening its child would already fail at the second
    // level. The block ends the limit before the results are compared.
    DescriptorLimit limit(1);
    found = scanOk(tree.root());
  }
  EXPECT_EQ(found, underRoot(tree, {deep + "bottom.jpg", "top.jpg"}));
}

// lstat needs no descriptor, so the root passes its examination and only its listing fails, which
// ends the walk without an error. The sentinel shows that the empty list came from the scan.
TEST(ScanFolders, RootFolderThatCannotBeOpenedGivesAnEmptyList) {
  TestTree tree;
  tree.file("a.jpg");
  Paths found{"sentinel"};
  {
    DescriptorLimit limit(0);
    found = scanOk(tree.root());
  }
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace fernhollow::app
