#include "config/entry_list.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace fernhollow::config {
namespace {

// What a list gave back, owning its texts, so that it compares and prints whole.
struct Owned {
  std::string name;
  std::string value;
  std::string source;
  int line;
  bool operator==(const Owned&) const = default;
};

void PrintTo(const Owned& e, std::ostream* os) {
  *os << "{" << e.name.size() << " bytes = " << e.value.size() << " bytes @ " << e.source << ":"
      << e.line << "}";
}

std::vector<Owned> ownedOf(const EntryList& list) {
  std::vector<Owned> out;
  for (const Entry& e : list) {
    out.push_back({std::string(e.name), std::string(e.value), std::string(e.source), e.line});
  }
  EXPECT_EQ(out.size(), list.size());
  return out;
}

// Adds the entries, each source once as it first comes up again after another.
void addAll(EntryList& list, const std::vector<Owned>& entries) {
  std::size_t source = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].source != entries[i - 1].source) {
      source = list.addSource(entries[i].source);
    }
    list.add(source, entries[i].name, entries[i].value, entries[i].line);
  }
}

// Entries that exercise every part of the packing: empty texts, texts longer than a
// block, sources that come back after an import, lines that go down and jump far.
std::vector<Owned> mixedEntries() {
  std::vector<Owned> entries{
      {"", "", "main.ini", 1},
      {"a", "1", "main.ini", 1},
      {"huge", std::string(3 << 20, 'h'), "main.ini", 2},
      {"b", std::string(5000, 'b'), "http://host/sub.ini", 7},
      {"c", "", "main.ini", 3},
      {"d{x}", "with\nline feed", "main.ini", 2000000000},
      {std::string(70000, 'n'), "v", "main.ini", 4},
  };
  for (int i = 0; i < 100000; ++i) {
    entries.push_back({"k" + std::to_string(i % 7), std::to_string(i),
                       i % 1000 == 0 ? "other.ini" : "main.ini", 10 + i});
  }
  return entries;
}

TEST(EntryList, GivesBackWhatWasAddedInOrder) {
  const std::vector<Owned> entries = mixedEntries();
  EntryList list;
  EXPECT_TRUE(list.empty());
  addAll(list, entries);
  EXPECT_EQ(list.size(), entries.size());
  EXPECT_EQ(ownedOf(list), entries);
  // Moved, the list keeps its entries where they were.
  const EntryList moved = std::move(list);
  EXPECT_EQ(ownedOf(moved), entries);
}

TEST(EntryList, TakingBackDropsWhatCameAfterTheMark) {
  const std::vector<Owned> entries = mixedEntries();
  const std::vector<Owned> first(entries.begin(), entries.begin() + 1000);
  const std::vector<Owned> rest(entries.begin() + 1000, entries.end());
  for (const std::size_t taken : {std::size_t{0}, std::size_t{3}, first.size()}) {
    SCOPED_TRACE(taken);
    EntryList list;
    addAll(list, std::vector<Owned>(first.begin(), first.begin() + taken));
    const EntryList::Mark mark = list.mark();
    // Enough to fill several new blocks, and part of the one in use at the mark.
    addAll(list, rest);
    list.takeBack(mark);
    EXPECT_EQ(ownedOf(list), std::vector<Owned>(first.begin(), first.begin() + taken));
    // What comes after is added as if the dropped entries had never been there.
    addAll(list, {{"after", "x", "later.ini", 5}});
    std::vector<Owned> expected(first.begin(), first.begin() + taken);
    expected.push_back({"after", "x", "later.ini", 5});
    EXPECT_EQ(ownedOf(list), expected);
  }
}

// The case the list exists for: a line of four bytes must not cost a hundred.
TEST(EntryList, ATinyEntryCostsAFewBytesBeyondItsText) {
  constexpr int kEntries = 1000000;
  EntryList list;
  const std::size_t source = list.addSource("/etc/fernhollow/a-rather-long-folder/config.ini");
  for (int line = 1; line <= kEntries; ++line) list.add(source, "a", "1", line);
  // Two bytes of text and four of header each, and the room of the last block.
  EXPECT_LE(list.heldBytes(), std::size_t{6} * kEntries + (1 << 20) + 64);
  EXPECT_GE(list.heldBytes(), std::size_t{6} * kEntries);
}

TEST(EntryList, ListOfKeepsTheEntriesAndTheirSources) {
  const std::string main = "main.ini";
  const EntryList list =
      listOf({{"a", "1", main, 1}, {"b", "2", "sub.ini", 1}, {"c", "", main, 2}});
  EXPECT_EQ(ownedOf(list),
            (std::vector<Owned>{
                {"a", "1", "main.ini", 1}, {"b", "2", "sub.ini", 1}, {"c", "", "main.ini", 2}}));
}

}  // namespace
}  // namespace fernhollow::config
