/*
 * Checks the textual path functions against literal tables, without touching the file system. The
 * tables for cleanPath, joinPath, dirName, entryName, lastElement and countDotDots spell out each
 * result, while joinChild and childPrefix are compared with joinPath, so those two tests mean only
 * as much as the joinPath table does. The checks are non-fatal and print the path or folder
 * concerned, so one run reports all failing rows.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace fernhollow::base {
namespace {

struct PathCase {
  std::string_view input;
  std::string_view expected;
};

TEST(CleanPathTest, CleansTextually) {
  // A ".." removes only an ordinary element before it: "abc/def/../../../ghi" loses def and abc,
  // and the third ".." has nothing left to remove, so it stays and gives "../ghi". In
  // "/a/b/../../../c" that third one is dropped at the root. "..a" and "..." are ordinary names,
  // since elements are compared whole.
  const PathCase cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"//a//b/", "/a/b"},
      {"./photos/", "photos"},
      {"a/./b/../c", "a/c"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../..", ".."},
      {"abc/def/../../../ghi", "../ghi"},
      {"../a/../b", "../b"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"/a/b/../../../c", "/c"},
      {"..a/b..", "..a/b.."},
      {".../.x", ".../.x"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(cleanPath(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(JoinPathTest, JoinsWithSlashAndCleans) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::string_view expected;
  };
  // Only an empty a lets b keep its leading "/"; otherwise that slash merges with the separator,
  // so "a" and "/b" give "a/b".
  const Case cases[] = {
      {"", "", ""},
      {"", "x", "x"},
      {"", "./x/", "x"},
      {"", "/", "/"},
      {"a", "", "a"},
      {"/", "", "/"},
      {"/", "a.jpg", "/a.jpg"},
      {".", "a.jpg", "a.jpg"},
      {"..", "a.jpg", "../a.jpg"},
      {"photos", "2019", "photos/2019"},
      {"./photos/", "a.jpg", "photos/a.jpg"},
      {"photos/2019/", "b.cr2", "photos/2019/b.cr2"},
      {"a", "/b", "a/b"},
      {"a", "../b", "b"},
      {"/a", "../../b", "/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.a, c.b), c.expected) << "joining " << c.a << " and " << c.b;
  }
}

TEST(JoinChildTest, AgreesWithJoinPath) {
  // Clean folders take the short way, the others must fall back to full cleaning.
  const std::string_view folders[] = {".",   "/",   "..",   "../..",     "a",
                                      "a/b", "/a",  "/a/b", "./photos/", "a//b",
                                      "a/",  "a/.", "/..",  "a/..",      ""};
  // Names must be plain, as joinChild requires: with "..", the short way would give "a/.." for
  // folder "a" where joinPath gives ".".
  const std::string_view names[] = {"x.jpg", ".thumbs", "...", "a b"};
  for (std::string_view folder : folders) {
    for (std::string_view name : names) {
      EXPECT_EQ(joinChild(folder, name), joinPath(folder, name))
          << "folder " << folder << ", name " << name;
    }
  }
}

TEST(DirNameTest, DropsTheLastElement) {
  // The cut falls after the last "/", so "a/b/" loses only an empty element and gives "a/b", not
  // "a".
  const PathCase cases[] = {
      {"", "."},
      {"a.jpg", "."},
      {"photos/a.jpg", "photos"},
      {"photos//2019/a.jpg", "photos/2019"},
      {"./a.jpg", "."},
      {"/a.jpg", "/"},
      {"//a", "/"},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"../a", ".."},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(dirName(c.input), c.expected) << "input: " << c.input;
  }
}

// A root's name decides whether it is hidden; its last element carries the extension.
TEST(RootTextTest, EntryNameAndLastElement) {
  struct Case {
    std::string_view path, name, last;
  };
  // entryName strips trailing slashes but keeps at least one character, so "//" ends as "/";
  // lastElement strips nothing and is empty after a final slash.
  const Case cases[] = {
      {"photos", "photos", "photos"},
      {"photos/", "photos", ""},
      {"photos//", "photos", ""},
      {"a/b.jpg", "b.jpg", "b.jpg"},
      {".", ".", "."},
      {"./", ".", ""},
      {"/", "/", ""},
      {"//", "/", ""},
      {"/a/.thumbs/", ".thumbs", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryName(c.path), c.name) << "path: " << c.path;
    EXPECT_EQ(lastElement(c.path), c.last) << "path: " << c.path;
  }
}

// The prefix of a clean folder and a name give what joining the folder with it gives.
TEST(RootTextTest, ChildPrefixJoinsAsJoinPathDoes) {
  for (std::string_view root :
       {"photos/", "./photos", ".", "./", "/", "/a//b/", "../x", "a/../b"}) {
    // childPrefix takes a clean folder, while joinPath below gets the root as given: "/a//b/"
    // yields the prefix "/a/b/".
    const std::string clean = cleanPath(root);
    for (std::string_view name : {"a.jpg", "2019", ".hidden"}) {
      EXPECT_EQ(childPrefix(clean) + std::string(name), joinPath(root, name)) << "root: " << root;
    }
  }
}

// Elements are counted before any cleaning, so "/../x/.." holds two although the first would
// vanish at the root.
TEST(RootTextTest, CountsDotDotElements) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},        {"..", 1},       {"../..", 2},    {"a/../b", 1},
      {"..a/b..", 0}, {"/../x/..", 2}, {"a/..//..", 2},
  };
  for (const auto& [path, count] : cases) EXPECT_EQ(countDotDots(path), count) << "path: " << path;
}

}  // namespace
}  // namespace fernhollow::base
