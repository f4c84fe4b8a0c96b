#include "app/walk/scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "app/reference/two_step.h"
#include "app/tree/read_ahead_width.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "support/descriptors.h"
#include "support/random_collection.h"
#include "support/tree.h"
#include "support/working_directory.h"

namespace fernhollow::app {
namespace {

using testing::DescriptorLimit;
using testing::TempTree;
using testing::WorkingDirectoryGuard;
using Paths = std::vector<std::string>;

Paths underRoot(const TempTree& tree, const Paths& relative) {
  Paths out;
  for (const std::string& r : relative) out.push_back(tree.path(r));
  return out;
}

// Scans and expects success; the list otherwise.
Paths scanOk(const std::string& root) {
  TwoStepScan result = findAllJpgFiles(root);
  EXPECT_FALSE(result.error.has_value()) << root << ": " << result.error->text();
  return Paths(result.jpgFiles.begin(), result.jpgFiles.end());
}

TEST(ScanOrder, FolderBeforeContentsEachFolderInByteOrder) {
  TempTree tree;
  tree.addFile("B.jpg");
  tree.addFile("a/x.jpg");
  tree.addFile("a/w/deep.jpg");
  tree.addFile("a-b.jpg");
  tree.addFile("a.jpg");
  // A byte above 0x7f sorts after every ASCII name only under unsigned comparison.
  tree.addFile("\xc3\xa9t\xc3\xa9.jpg");
  tree.addFile("Z.jpg");
  EXPECT_EQ(scanOk(tree.root()), underRoot(tree, {"B.jpg", "Z.jpg", "a/w/deep.jpg", "a/x.jpg",
                                                  "a-b.jpg", "a.jpg", "\xc3\xa9t\xc3\xa9.jpg"}));
}

TEST(ScanSelection, ExtensionInAnyLetterCaseOnNonDirectories) {
  struct Case {
    const char* name;
    bool collected;
  };
  const Case cases[] = {
      {"photo.JPG", true},      {"photo.Jpeg", true},     {"photo.jpeg", true},
      {"shot.jPg", true},       {"photo.jpg.bak", false}, {"photo.jpe", false},
      {"photo.", false},        {"jpg", false},           {".jpg", false},
      {"photo.cr2", false},     {"photojpg", false},      {"photo.jpegs", false},
      {"photo.jpg.jpeg", true}, {".hidden.jpg", false},
  };
  TempTree tree;
  Paths expected;
  for (const Case& c : cases) {
    tree.addFile(c.name);
    if (c.collected) expected.push_back(tree.path(c.name));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scanOk(tree.root()), expected);
}

TEST(ScanSelection, HiddenFoldersAreSearched) {
  TempTree tree;
  tree.addFile(".thumbs/a.jpg");
  tree.addFile(".thumbs/.b.jpg");
  tree.addFile(".thumbs/.inner/c.jpg");
  tree.addFile(".d.jpeg");
  EXPECT_EQ(scanOk(tree.root()), underRoot(tree, {".thumbs/.inner/c.jpg", ".thumbs/a.jpg"}));
}

TEST(ScanSelection, LinksAreCollectedByNameAndNeverEntered) {
  TempTree tree;
  tree.addFile("real/inner.jpg");
  tree.addFile("file.txt");
  tree.addLink("file.txt", "tofile.jpg");
  tree.addLink("real", "tofolder.jpg");
  tree.addLink("missing", "dangling.jpg");
  tree.addLink("real", "folderlink");
  EXPECT_EQ(scanOk(tree.root()),
            underRoot(tree, {"dangling.jpg", "real/inner.jpg", "tofile.jpg", "tofolder.jpg"}));
}

TEST(ScanSelection, FoldersNamedLikeJpegsAreEnteredNotCollected) {
  TempTree tree;
  tree.addFile("2019.jpg/b.jpg");
  tree.addFolder("2020.JPEG");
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
  TempTree tree;
  tree.addFile("photos/a.jpg");
  tree.addFile("photos/x.cr2");
  tree.addFile("photos/2019/b.jpg");
  tree.addFile("photos/.cache/c.jpg");
  tree.addLink("photos", "link");
  tree.addLink("photos", "link.jpg");
  WorkingDirectoryGuard restore;
  for (const Case& c : cases) {
    ASSERT_EQ(::chdir(tree.path(c.workingDirectory).c_str()), 0);
    EXPECT_EQ(scanOk(c.root), c.expected) << "root " << c.root << " in " << c.workingDirectory;
  }
}

TEST(ScanRoots, AbsoluteRootThatIsAJpegIsTheOnlyEntry) {
  TempTree tree;
  tree.addFile("photo.jpg");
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
  TempTree tree;
  tree.addFile("file.txt");
  for (const Case& c : cases) {
    const std::string root = tree.path(c.relative);
    const TwoStepScan result = findAllJpgFiles(root);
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
  TempTree tree;
  int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int built = 0;
  for (; built < kLevels; ++built) {
    if (::mkdirat(fd, "d", 0755) != 0) break;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd < 0) break;
  }
  EXPECT_EQ(built, kLevels);

  if (fd >= 0 && built == kLevels) {
    std::string tooLong = tree.root();
    while (tooLong.size() < PATH_MAX) tooLong += "/d";
    const TwoStepScan result = findAllJpgFiles(tree.root());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->op, "lstat");
    EXPECT_EQ(result.error->err, ENAMETOOLONG);
    EXPECT_EQ(result.error->path, tooLong);
  }

  // Back up level by level, removing each folder from its parent.
  for (int level = built; level > 0 && fd >= 0; --level) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd >= 0) {
      EXPECT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
    }
  }
  if (fd >= 0) ::close(fd);
}

// Helpers that run out of descriptors give up the folders they keep open and wait for
// each other instead of passing folders over, so three free descriptors (the root, kept
// open, a folder and the parent it is opened from) are still enough however many of
// them read ahead.
TEST(ScanFolders, ThreeFolderDescriptorsSufficeAtAnyDepth) {
  TempTree tree;
  std::string deep;
  for (int level = 0; level < 20; ++level) deep += "sub/";
  tree.addFile(deep + "bottom.jpg");
  for (int folder = 0; folder < 30; ++folder) {
    tree.addFile("wide" + std::to_string(folder) + "/x.jpg");
  }
  tree.addFile("top.jpg");
  Paths expected = underRoot(tree, {deep + "bottom.jpg", "top.jpg"});
  for (int folder = 0; folder < 30; ++folder) {
    expected.push_back(tree.path("wide" + std::to_string(folder) + "/x.jpg"));
  }
  std::sort(expected.begin(), expected.end());
  // The root's 32 entries in parts of 2: their examiners use the descriptor of the
  // root's reader, which keeps it until they are done.
  for (const ReadAheadWidth width :
       {ReadAheadWidth{0, kWholeFolders}, ReadAheadWidth{1, kWholeFolders},
        ReadAheadWidth{8, kWholeFolders}, ReadAheadWidth{8, 2}}) {
    TwoStepScan result;
    {
      DescriptorLimit limit(3);
      result = findAllJpgFiles(tree.root(), width.helpers, width.partEntries);
    }
    EXPECT_FALSE(result.error.has_value()) << width.helpers << " helpers";
    EXPECT_EQ(Paths(result.jpgFiles.begin(), result.jpgFiles.end()), expected)
        << width.helpers << " helpers, parts of " << width.partEntries;
  }
}

// A root the process has no descriptor left to open is not a root that cannot be listed
// (which gives an empty list): its whole tree would be left out without a word.
TEST(ScanFolders, RootFolderWithoutADescriptorToOpenItEndsTheScan) {
  TempTree tree;
  tree.addFile("a.jpg");
  for (std::size_t helpers : {0u, 8u}) {
    TwoStepScan result;
    {
      DescriptorLimit limit(0);
      result = findAllJpgFiles(tree.root(), helpers);
    }
    ASSERT_TRUE(result.error.has_value()) << helpers << " helpers";
    EXPECT_EQ(result.error->text(), "open " + tree.root() + ": too many open files");
  }
}

// The walk as plainly as it can be written: list by path, sort, examine each child by
// its joined path, recurse. The scan must agree with it whoever reads ahead.
struct Reference {
  std::optional<std::string> error;
  Paths jpgFiles;
};

bool referenceIsJpeg(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".jpg" || extension == ".jpeg";
}

bool referenceProcess(const std::string& path, const std::string& name, bool isDirectory,
                      Reference& out) {
  if (name[0] != '.' && !isDirectory && referenceIsJpeg(name)) out.jpgFiles.push_back(path);
  if (!isDirectory) return true;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string child = base::joinPath(path, n);
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) {
      out.error = "lstat " + child + ": " + base::errnoText(errno);
      return false;
    }
    if (!referenceProcess(child, n, S_ISDIR(st.st_mode), out)) return false;
  }
  return true;
}

Reference referenceScan(const std::string& root) {
  Reference out;
  referenceProcess(root, "root", true, out);
  return out;
}

// Helpers, and folders examined whole or in parts of a few entries (the trees' folders
// have dozens).
constexpr ReadAheadWidth kWidths[] = {{0, kWholeFolders},
                                      {1, kWholeFolders},
                                      {3, kWholeFolders},
                                      {8, kWholeFolders},
                                      {3, 2},
                                      {8, 1},
                                      {8, 5},
                                      {1, 3}};

TEST(ScanReadAhead, SameListWhoeverReadsAhead) {
  std::size_t collected = 0;
  for (unsigned seed = 1; seed <= 25; ++seed) {
    // What photo folders hold, at random (support/random_collection.h): shots in every
    // spelling, sidecars, hidden files and folders, links of every kind, folders named
    // like JPEGs, empty folders, names with odd bytes.
    TempTree tree;
    TempTree outside;
    testing::collection::buildOutside(outside.root());
    testing::collection::build(testing::collection::randomCollection(seed), tree.root(),
                               outside.root());
    const Reference expected = referenceScan(tree.root());
    ASSERT_FALSE(expected.error.has_value()) << *expected.error;
    collected += expected.jpgFiles.size();
    for (const ReadAheadWidth width : kWidths) {
      const TwoStepScan result = findAllJpgFiles(tree.root(), width.helpers, width.partEntries);
      ASSERT_FALSE(result.error.has_value()) << result.error->text();
      EXPECT_EQ(Paths(result.jpgFiles.begin(), result.jpgFiles.end()), expected.jpgFiles)
          << "seed " << seed << ", " << width.helpers << " helpers, parts of " << width.partEntries;
    }
  }
  EXPECT_GT(collected, 3000u) << "the trees are too poor in JPEGs to tell anything";
}

// The first failing examination in walk order ends the scan, however far the helpers
// have got beyond it and whichever part of the folder fails first: here a name whose
// path is too long, in a folder deep enough that its path just fits, and a second one
// after it. The names beside them sort before, between and after.
TEST(ScanReadAhead, FirstFailureInWalkOrderEndsTheScan) {
  TempTree tree;
  std::string deep = tree.root();
  std::string relative;
  while (deep.size() + 101 < PATH_MAX - 10) {
    relative += std::string(100, 'd') + "/";
    deep += "/" + std::string(100, 'd');
  }
  tree.addFile(relative + "a.jpg");
  tree.addFile(relative + "m");
  tree.addFile(relative + "o");
  tree.addFile(relative + "z.jpg");
  const std::string tooLong = std::string(250, 'n') + "a.jpg";
  const int folder = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const std::string& name : {tooLong, std::string(250, 'p') + "b.jpg"}) {
    const int created = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(created, 0);
    ::close(created);
  }
  ::close(folder);
  tree.addFile("early.jpg");
  tree.addFile("later/x.jpg");

  const Reference expected = referenceScan(tree.root());
  ASSERT_EQ(expected.error, "lstat " + deep + "/" + tooLong + ": file name too long");
  ASSERT_EQ(expected.jpgFiles, Paths{deep + "/a.jpg"});
  for (const ReadAheadWidth width : kWidths) {
    const TwoStepScan result = findAllJpgFiles(tree.root(), width.helpers, width.partEntries);
    ASSERT_TRUE(result.error.has_value()) << width.helpers << " helpers";
    EXPECT_EQ(result.error->text(), *expected.error)
        << width.helpers << " helpers, parts of " << width.partEntries;
    EXPECT_EQ(Paths(result.jpgFiles.begin(), result.jpgFiles.end()), expected.jpgFiles);
  }
}

}  // namespace
}  // namespace fernhollow::app
