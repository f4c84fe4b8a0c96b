#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fernhollow::base {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view expected;
};

std::string printable(std::string_view s) { return testing::PrintToString(std::string(s)); }

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const TextCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" a  b ", "a  b"},
      {"\tkey = value\r\n", "key = value"},
      {"\v\f x \n\n", "x"},
      {"\xc2\xa0x\xc2\xa0", "x"},                                  // no-break space
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},                          // ideographic space
      {"x\xe2\x80\xa8", "x"},                                      // line separator at the end
      {"\xc2\x85x", "x"},                                          // next line
      {"\xe3\x80\x80", ""},                                        // nothing but one wide space
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width space is not
      {"\x1cx\x1f", "\x1cx\x1f"},                                  // ASCII separators are not
      {"\xffx \xff", "\xffx \xff"},                                // invalid bytes stop trimming
      {" \xff ", "\xff"},
      {"\xa0 x", "\xa0 x"},                         // stray continuation byte
      {"x \xe3\x80", "x \xe3\x80"},                 // truncated space at the end
      {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},   // space followed by a stray byte
      {"a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80"},  // long run of continuation bytes
      {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},   // overlong blank
      {"\xc3\xa9\xc2\xa0", "\xc3\xa9"},             // two-byte letter before the space
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(trimSpace(c.input), c.expected) << "input: " << printable(c.input);
  }
}

TEST(TrimSpaceTest, ReturnsAViewIntoTheInput) {
  const std::string_view input = "  kept  ";
  const std::string_view trimmed = trimSpace(input);
  EXPECT_EQ(trimmed.data(), input.data() + 2);
  EXPECT_EQ(trimmed.size(), 4u);
}

TEST(ToLowerSimpleTextTest, LowerCasesCodePointByCodePoint) {
  const TextCase cases[] = {
      {"", ""},
      {"info", "info"},
      {"WARNING", "warning"},
      {"Info 4", "info 4"},
      {"\xc4\xb0NFO", "info"},             // U+0130 shrinks to one byte
      {"\xe2\x84\xaa\x45LVIN", "kelvin"},  // Kelvin sign shrinks to one byte
      {"\xc8\xba", "\xe2\xb1\xa5"},        // U+023A grows to three bytes
      {"\xc3\x80\xc3\x89", "\xc3\xa0\xc3\xa9"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},  // no final-sigma rule
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                  // Deseret, four bytes
      {"\xff\x41\xc3", "\xff\x61\xc3"},                          // invalid bytes kept
      {"\xed\xa0\x80Z", "\xed\xa0\x80z"},                        // encoded surrogate kept
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(toLowerSimple(c.input), c.expected) << "input: " << printable(c.input);
  }
}

TEST(DurationTextTest, NamesWholeSecondsAsSecondsAndTheRestAsMilliseconds) {
  const struct {
    long long milliseconds;
    std::string_view expected;
  } cases[] = {
      {120000, "120 seconds"}, {60000, "60 seconds"},       {1000, "1 second"},
      {0, "0 seconds"},        {1500, "1500 milliseconds"}, {300, "300 milliseconds"},
      {1, "1 millisecond"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(std::chrono::milliseconds(c.milliseconds)), c.expected);
  }
}

}  // namespace
}  // namespace fernhollow::base
