#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fernhollow::base {
namespace {

using namespace std::string_view_literals;

TEST(DecodeRuneTest, DecodesTheFirstCodePoint) {
  struct Case {
    std::string_view input;
    char32_t rune;
    std::size_t size;
    bool valid;
  };
  constexpr char32_t bad = kReplacementChar;
  const Case cases[] = {
      {"", bad, 0, false},
      {"\0"sv, 0, 1, true},
      {"a", U'a', 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xc3\xa9z", 0xE9, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},  // the replacement character itself is valid
      // Overlong forms.
      {"\xc0\x80", bad, 1, false},
      {"\xc1\xbf", bad, 1, false},
      {"\xe0\x9f\xbf", bad, 1, false},
      {"\xf0\x8f\xbf\xbf", bad, 1, false},
      // Surrogates.
      {"\xed\xa0\x80", bad, 1, false},
      {"\xed\xbf\xbf", bad, 1, false},
      // Beyond U+10FFFF, and bytes that never start a sequence.
      {"\xf4\x90\x80\x80", bad, 1, false},
      {"\xf5\x80\x80\x80", bad, 1, false},
      {"\xf8\x88\x80\x80\x80", bad, 1, false},
      {"\xff", bad, 1, false},
      {"\x80", bad, 1, false},
      {"\xbf\x80", bad, 1, false},
      // Truncated or interrupted sequences.
      {"\xc3", bad, 1, false},
      {"\xe2\x82", bad, 1, false},
      {"\xf0\x9f\x98", bad, 1, false},
      {"\xe2\x82z", bad, 1, false},
      {"\xf0\x9f\x98z", bad, 1, false},
      {"\xc3\xc3\xa9", bad, 1, false},
  };
  for (const Case& c : cases) {
    const DecodedRune d = decodeRune(c.input);
    const std::string shown = testing::PrintToString(std::string(c.input));
    EXPECT_EQ(static_cast<unsigned>(d.rune), static_cast<unsigned>(c.rune)) << shown;
    EXPECT_EQ(d.size, c.size) << shown;
    EXPECT_EQ(d.valid, c.valid) << shown;
  }
}

TEST(AppendRuneTest, EncodesAtEachLengthBoundaryAndDecodesBack) {
  const char32_t runes[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  const std::size_t sizes[] = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4};
  for (std::size_t i = 0; i < std::size(runes); ++i) {
    std::string out = "x";
    appendRune(out, runes[i]);
    ASSERT_EQ(out.size(), 1 + sizes[i]) << std::hex << static_cast<unsigned>(runes[i]);
    const DecodedRune d = decodeRune(std::string_view(out).substr(1));
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(static_cast<unsigned>(d.rune), static_cast<unsigned>(runes[i]));
    EXPECT_EQ(d.size, sizes[i]);
  }
  std::string euro;
  appendRune(euro, 0x20AC);
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

TEST(CountRunesTest, CountsCodePointsAndEachInvalidByte) {
  struct Case {
    std::string_view input;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", 2},
      {"\xff\xfe", 2},
      {"\xe2\x82", 2},       // truncated: both bytes count
      {"\xf0\x9f\x98z", 4},  // truncated before ASCII
      {"\xed\xa0\x80", 3},   // surrogate: three invalid bytes
      {"\xc0\xaf"
       "a",
       3},  // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countRunes(c.input), c.count) << testing::PrintToString(std::string(c.input));
  }
}

TEST(IsValidUtf8Test, RejectsAnyInvalidByte) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("photos/caf\xc3\xa9/\xf0\x9f\x98\x80.jpg"));
  EXPECT_FALSE(isValidUtf8("photos/\xff.jpg"));
  EXPECT_FALSE(isValidUtf8("ends truncated \xe2\x82"));
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace fernhollow::base
