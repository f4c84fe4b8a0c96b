#include "app/tree/path_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace fernhollow::app {
namespace {

TEST(PathList, GivesBackWhatWasAppendedInOrder) {
  PathList list;
  EXPECT_TRUE(list.empty());
  list.push_back("a.jpg");
  list.push_back("");
  list.push_back("/photos/", "b.JPG");
  list.push_back("", "c.jpeg");
  list.push_back("d/", "");
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
            (std::vector<std::string>{"a.jpg", "", "/photos/b.JPG", "c.jpeg", "d/"}));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2], "/photos/b.JPG");
}

// The paths go to system calls as they stand, so each must end in a NUL, also where a
// block ends and a new one begins, and for a path larger than a whole block.
TEST(PathList, EveryPathIsNulTerminatedAcrossBlocks) {
  std::vector<std::size_t> lengths(3000, 1000);  // a few blocks' worth
  lengths.insert(lengths.begin() + 1500, {3 << 20, 0, 1 << 20, 4095, 7});
  PathList list;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    expected.push_back(std::string(lengths[i], static_cast<char>('a' + i % 26)));
    list.push_back(expected.back());
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(list[i], expected[i]) << i;
    ASSERT_EQ(list[i].data()[list[i].size()], '\0') << i;
    ASSERT_EQ(std::strlen(list[i].data()), expected[i].size()) << i;
  }
}

}  // namespace
}  // namespace fernhollow::app
