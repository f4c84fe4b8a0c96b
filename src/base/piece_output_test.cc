/*
 * Checks how built text is cut into pieces, when the pieces reach the receiver and what a refusal
 * stops. Most tests go through Collected, which stores each accepted piece and can refuse from a
 * chosen count on. finish() has to come before the last comparison, since a short remainder stays
 * in the buffer until then.
 */
#include "base/piece_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::base {
namespace {

using Pieces = std::vector<std::string>;

// A piece output whose receiver keeps every piece, refusing from the given one on.
struct Collected {
  // The receiver captures this, so a Collected must stay where it was built.
  explicit Collected(std::size_t pieceSize, std::size_t refuseFrom = SIZE_MAX)
      : out(buffer, pieceSize, [this, refuseFrom](std::string_view piece) {
          if (pieces.size() >= refuseFrom) return false;
          pieces.emplace_back(piece);
          return true;
        }) {}

  std::string buffer = "left over from before";
  Pieces pieces;
  // Declared last because members are built in order: its constructor clears buffer, which must
  // exist by then.
  PieceOutput out;
};

TEST(PieceOutput, AShortTextIsHandedOnWholeAtTheEnd) {
  Collected c(64);
  EXPECT_EQ(c.buffer, "");
  c.out.append("time=");
  c.out.push_back('1');
  c.out.append("");
  EXPECT_EQ(c.pieces, Pieces{});
  EXPECT_TRUE(c.out.finish());
  EXPECT_EQ(c.pieces, Pieces{"time=1"});
}

// In the third case "cdef" meets a buffer holding "ab": two bytes complete "abcd", "ef" stays, and
// "g" joins it for finish().
TEST(PieceOutput, ALongTextIsHandedOnInPiecesOfTheGivenSize) {
  const struct {
    const char* what;
    std::size_t pieceSize;
    std::vector<std::string_view> appended;
    Pieces pieces;
  } cases[] = {
      {"exactly one piece", 4, {"abcd"}, {"abcd"}},
      {"one long append", 4, {"abcdefghij"}, {"abcd", "efgh", "ij"}},
      {"appends that fill pieces", 4, {"ab", "cdef", "g"}, {"abcd", "efg"}},
      {"pieces of one byte", 1, {"abc"}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Collected collected(c.pieceSize);
    for (const std::string_view text : c.appended) collected.out.append(text);
    EXPECT_TRUE(collected.out.finish());
    EXPECT_EQ(collected.pieces, c.pieces);
  }
}

// Text put straight into the buffer is not cut: six bytes go as one piece although pieceSize is 4.
TEST(PieceOutput, WhatIsBuiltInTheBufferGoesOnceItIsSpilled) {
  Collected c(4);
  c.out.buffer().append("abcdef");
  c.out.spill();
  c.out.buffer().append("gh");
  c.out.spill();
  EXPECT_TRUE(c.out.finish());
  EXPECT_EQ(c.pieces, (Pieces{"abcdef", "gh"}));
}

// "ab" is accepted and "cd" refused, so "ef" is never offered and the later 'g' is discarded by
// finish().
TEST(PieceOutput, NothingGoesOnAfterARefusedPiece) {
  Collected c(2, 1);
  c.out.append("abcdef");
  EXPECT_TRUE(c.out.refused());
  c.out.push_back('g');
  EXPECT_FALSE(c.out.finish());
  EXPECT_EQ(c.pieces, Pieces{"ab"});
}

TEST(AppendWhole, AppendsEverythingBuiltAsOneText) {
  std::string out = "kept ";
  appendWhole(out, [](PieceOutput& whole) {
    whole.append(std::string(100'000, 'a'));
    whole.buffer().append("b");
    whole.spill();
    whole.push_back('c');
  });
  EXPECT_EQ(out, "kept " + std::string(100'000, 'a') + "bc");
}

}  // namespace
}  // namespace fernhollow::base
