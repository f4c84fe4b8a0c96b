/*
 * Checks that a reader over split text behaves as if the text were whole. The tables place empty
 * pieces at the front, in the middle and at the end, and split characters between pieces. Readers
 * refer to the piece lists without copying them, so each list is a named variable that outlives
 * its reader.
 */
#include "base/piece_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::base {
namespace {

using Pieces = std::vector<std::string_view>;

// What the reader hands out, a run at a time, and where the runs begin.
std::string readAll(PieceReader& reader) {
  std::string out;
  while (!reader.atEnd()) {
    const std::string_view run = reader.run();
    EXPECT_FALSE(run.empty());
    out.append(run);
    reader.skip(run.size());
  }
  return out;
}

TEST(PieceReader, ReadsThePiecesAsOneText) {
  const struct {
    const char* what;
    Pieces pieces;
    std::string text;
  } cases[] = {
      {"none", {}, ""},
      {"empty pieces only", {"", "", ""}, ""},
      {"one", {"abc"}, "abc"},
      {"empty ones between", {"", "ab", "", "", "c", ""}, "abc"},
      {"single bytes", {"a", "b", "c", "d", "e"}, "abcde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader(c.pieces);
    EXPECT_EQ(reader.left(), c.text.size());
    EXPECT_EQ(readAll(reader), c.text);
    EXPECT_EQ(reader.left(), 0u);
  }
}

// Three bytes use up "ab" and "c" with the empty piece between them, so the reader must already
// stand at "def".
TEST(PieceReader, SkipsAcrossPieces) {
  const Pieces pieces = {"ab", "", "c", "def"};
  PieceReader reader(pieces);
  reader.skip(3);
  EXPECT_EQ(reader.run(), "def");
  reader.skip(1);
  EXPECT_EQ(reader.run(), "ef");
  EXPECT_EQ(reader.left(), 2u);
}

// Both ways through peek() are covered: "bcde" lies within one piece and is returned from it,
// while the character split in four is gathered byte by byte past an empty piece, leaving the "x"
// out.
TEST(PieceReader, PeekGathersUpToFourBytesAcrossPieces) {
  const struct {
    const char* what;
    Pieces pieces;
    std::size_t skipped;
    std::string peeked;
  } cases[] = {
      {"within a piece", {"abcdef"}, 1, "bcde"},
      {"short piece at the end", {"ab"}, 0, "ab"},
      {"a character split in two", {"caf\xc3", "\xa9!"}, 3, "\xc3\xa9!"},
      {"a character split in four", {"\xf0", "\x9f", "", "\x98", "\x80x"}, 0, "\xf0\x9f\x98\x80"},
      {"the end in a later piece", {"a", "b"}, 0, "ab"},
      {"after the last byte left", {"abc", "def"}, 5, "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader(c.pieces);
    reader.skip(c.skipped);
    char buffer[4];
    EXPECT_EQ(reader.peek(buffer), c.peeked);
    // Peeking does not move on.
    EXPECT_EQ(reader.left(), PieceReader(c.pieces).left() - c.skipped);
  }
}

// Of four bytes three remain after the drop and two after the skip, so peek() gathers "b" and "c"
// and stops before the newline, though its piece still holds it.
TEST(PieceReader, DroppingTheLastBytesEndsTheTextEarlier) {
  const Pieces pieces = {"ab", "c\n"};
  PieceReader reader(pieces);
  reader.dropLast(1);
  char buffer[4];
  reader.skip(1);
  EXPECT_EQ(reader.peek(buffer), "bc");
  EXPECT_EQ(readAll(reader), "bc");
}

// Trailing empty pieces are passed over, and a text without bytes ends with nothing.
TEST(PieceReader, EndsWithLooksAtTheLastByteOfTheWhole) {
  EXPECT_TRUE(endsWith(Pieces{"a\n"}, '\n'));
  EXPECT_TRUE(endsWith(Pieces{"a", "\n", "", ""}, '\n'));
  EXPECT_FALSE(endsWith(Pieces{"\n", "a"}, '\n'));
  EXPECT_FALSE(endsWith(Pieces{"", ""}, '\n'));
  EXPECT_FALSE(endsWith(Pieces{}, '\n'));
}

}  // namespace
}  // namespace fernhollow::base
