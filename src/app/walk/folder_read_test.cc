#include "app/walk/folder_read.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/tree.h"

namespace fernhollow::app {
namespace {

using testing::TempTree;

struct Read {
  int openResult = 0;
  FolderListing listing;
};

// With examineInPrefix, the entries are examined in the folder that childPrefix names.
Read readFolder(const std::string& path, std::string_view childPrefix, bool examineInPrefix) {
  Read read;
  read.openResult = openFolder(path.c_str());
  if (read.openResult < 0) return read;
  static const std::atomic<bool> keepGoing{false};
  ReadScratch scratch;
  FolderSource source{childPrefix};
  if (examineInPrefix) source.examineIn = openFolder(std::string(childPrefix).c_str());
  readOpenFolder(read.openResult, source, scratch, read.listing, keepGoing);
  if (source.examineIn >= 0) closeFolder(source.examineIn);
  closeFolder(read.openResult);
  return read;
}

std::vector<std::string> namesOf(const FolderListing& listing) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : listing.entries) names.emplace_back(listing.name(entry));
  return names;
}

// std::string orders by unsigned bytes, a prefix first: the order the walk needs.
TEST(FolderRead, NamesComeInUnsignedByteOrder) {
  std::vector<std::string> names = {
      "b",
      "B",
      "a",
      "a-b",
      "a.jpg",
      "abcdefgh",
      "abcdefghi",
      "abcdefgh0",
      "abcdefga",
      "abcdefg",
      "\xc3\xa9t\xc3\xa9",
      "~",
      "IMG_0001.jpg",
      "IMG_0001.cr2",
      "IMG_00010.jpg",
      "IMG_0001.JPG",
      ".thumbs",
      "..x",
  };
  TempTree tree;
  for (const std::string& name : names) tree.addFile(name);
  std::sort(names.begin(), names.end());
  const Read read = readFolder(tree.root(), tree.root() + "/", false);
  ASSERT_TRUE(read.listing.listed);
  EXPECT_EQ(namesOf(read.listing), names);
}

// Enough long names that the listing takes several reads of the record buffer.
TEST(FolderRead, LargeFolderIsReadWhole) {
  TempTree tree;
  std::vector<std::string> names;
  for (int i = 4999; i >= 0; --i) {
    names.push_back(std::string(60, 'x') + std::to_string(i * 7919 % 5000) + ".jpg");
    tree.addFile(names.back());
  }
  std::sort(names.begin(), names.end());
  const Read read = readFolder(tree.root(), tree.root() + "/", false);
  ASSERT_TRUE(read.listing.listed);
  EXPECT_EQ(namesOf(read.listing), names);
}

TEST(FolderRead, EntriesAreExaminedWithoutFollowingLinks) {
  TempTree tree;
  tree.addFile("file.jpg");
  tree.addFolder("folder");
  tree.addLink("folder", "tofolder");
  tree.addLink("missing", "dangling");
  const Read read = readFolder(tree.root(), tree.root() + "/", false);
  ASSERT_TRUE(read.listing.listed);
  std::vector<std::pair<std::string, EntryKind>> kinds;
  for (const FolderEntry& entry : read.listing.entries) {
    kinds.emplace_back(read.listing.name(entry), entry.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, EntryKind>>{
                       {"dangling", EntryKind::Other},
                       {"file.jpg", EntryKind::Other},
                       {"folder", EntryKind::Folder},
                       {"tofolder", EntryKind::Other},
                   }));
}

// A child path that the system would refuse as too long fails as it would by path, and
// examination stops there: the walk ends at that entry and never needs the rest.
TEST(FolderRead, ExaminationStopsAtTheFirstFailure) {
  TempTree tree;
  for (const char* name : {"a", "b", "long-enough-name", "z"}) tree.addFile(name);
  const std::string prefix(PATH_MAX - 10, 'p');
  const Read read = readFolder(tree.root(), prefix, false);
  ASSERT_TRUE(read.listing.listed);
  ASSERT_EQ(namesOf(read.listing), (std::vector<std::string>{"a", "b", "long-enough-name"}));
  EXPECT_EQ(read.listing.entries[0].kind, EntryKind::Other);
  EXPECT_EQ(read.listing.entries[1].kind, EntryKind::Other);
  EXPECT_EQ(read.listing.entries[2].kind, EntryKind::Failed);
  EXPECT_EQ(read.listing.entries[2].err, ENAMETOOLONG);
}

// Names come from the folder as opened; given another folder to examine them in, each
// entry is examined there, where its child path leads.
TEST(FolderRead, ByChildPathExaminesWhatTheChildPathsName) {
  TempTree tree;
  tree.addFile("listed/n");
  tree.addFolder("other/n");
  const Read relative = readFolder(tree.path("listed"), tree.path("other/"), false);
  const Read byPath = readFolder(tree.path("listed"), tree.path("other/"), true);
  ASSERT_EQ(namesOf(byPath.listing), std::vector<std::string>{"n"});
  EXPECT_EQ(relative.listing.entries[0].kind, EntryKind::Other);
  EXPECT_EQ(byPath.listing.entries[0].kind, EntryKind::Folder);
}

// Each subfolder carries what it was examined as, for opening it later only while it is
// still that folder; other entries carry nothing.
TEST(FolderRead, FoldersCarryTheIdentityTheyWereExaminedAs) {
  TempTree tree;
  tree.addFolder("a");
  tree.addFile("b");
  tree.addLink("a", "c");
  tree.addFolder("d");
  const Read read = readFolder(tree.root(), tree.root() + "/", false);
  ASSERT_TRUE(read.listing.listed);
  std::vector<FolderId> expected;
  for (const char* name : {"a", "d"}) {
    struct stat st;
    ASSERT_EQ(::lstat(tree.path(name).c_str(), &st), 0);
    expected.push_back(folderIdOf(st));
  }
  EXPECT_EQ(read.listing.folderIds, expected);
}

TEST(FolderRead, OpeningSomethingThatIsNoFolderFails) {
  TempTree tree;
  tree.addFile("file");
  EXPECT_EQ(openFolder(tree.path("file").c_str()), -ENOTDIR);
  EXPECT_EQ(openFolder(tree.path("missing").c_str()), -ENOENT);
}

}  // namespace
}  // namespace fernhollow::app
