#include "base/quote.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace fernhollow::base {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view input;
  std::string_view expected;
};

TEST(QuotedTest, EscapesEachKindOfCharacter) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain-text_1.2/@^+", R"("plain-text_1.2/@^+")"},
      {"two words: yes", R"("two words: yes")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
      {"\0"sv, R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\u007f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é is a letter
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space, Zs
      {"\xc2\x85", R"("\u0085")"},                   // next line, Cc
      {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen, Cf
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},               // private use
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD is a symbol
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag, Cf
      {"\xf0\x9f\xa5\xb1", R"("\U0001f971")"},       // assigned only after 11.0
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, a symbol
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},                // truncated at the end
      {"\xe2\x82z", R"("\xe2\x82z")"},                // truncated before ASCII
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80\xc3\xa9", "\"\\x80\xc3\xa9\""},          // stray continuation, then é
      {"x=\"1\"\n\xff\xc2\xa0", R"("x=\"1\"\n\xff\u00a0")"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quoted(c.input), c.expected)
        << "input: " << testing::PrintToString(std::string(c.input));
  }
}

TEST(QuotedTest, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "msg=";
  appendQuoted(out, "a b");
  appendQuoted(out, "\t");
  EXPECT_EQ(out, R"(msg="a b""\t")");
}

TEST(QuotedTest, LongPlainRunBetweenEscapesIsCopiedWhole) {
  const std::string run(1000, 'x');
  EXPECT_EQ(base::quoted("\n" + run + "\"" + run), "\"\\n" + run + "\\\"" + run + "\"");
}

struct EscapeCase {
  std::string_view input;
  std::string_view expected;
  std::size_t characters;  // as appendEscaped counts them
};

std::string escaped(std::string_view input, Escapes escapes, std::size_t* characters = nullptr) {
  std::string out;
  PieceReader reader({&input, 1});
  const std::size_t counted = appendEscaped(out, reader, escapes);
  if (characters != nullptr) *characters = counted;
  EXPECT_TRUE(reader.atEnd());
  return out;
}

// Controls alone: C0, DEL and C1 in the quoted form's escapes, everything else as it is.
TEST(EscapedTest, ControlsOnlyEscapesWhatATerminalWouldActOn) {
  const EscapeCase cases[] = {
      {"", "", 0},
      {"plain text: 1/2", "plain text: 1/2", 15},
      {R"(say "hi" C:\dir\)", R"(say "hi" C:\dir\)", 16},
      {"\a\b\t\n\v\f\r", R"(\a\b\t\n\v\f\r)", 14},
      {"\0"sv, R"(\x00)", 4},
      {"a\r\x1b[2K", R"(a\r\x1b[2K)", 10},
      {"\x1f", R"(\x1f)", 4},
      {"\x7f", R"(\u007f)", 6},
      {"\xc2\x80", R"(\u0080)", 6},  // first of C1
      {"\xc2\x9b", R"(\u009b)", 6},  // CSI
      {"\xc2\x9f", R"(\u009f)", 6},  // last of C1
      {"\x9b", R"(\x9b)", 4},        // CSI to a terminal that reads 8-bit text
      {"\x80\x9f", R"(\x80\x9f)", 8},
      // Printable or not, the rest is no control: written as it is, one character each.
      {"caf\xc3\xa9", "caf\xc3\xa9", 4},
      {"\xc2\xa0", "\xc2\xa0", 1},          // no-break space
      {"\xc2\xad", "\xc2\xad", 1},          // soft hyphen
      {"\xe2\x80\xa8", "\xe2\x80\xa8", 1},  // line separator
      {"\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7", 1},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 2},
      {"\xff\xa0", "\xff\xa0", 2},         // outside UTF-8, but no C1 byte
      {"bad\xe6\xa5", "bad\xe6\xa5", 5},   // a truncated sequence: byte by byte
      {"bad\xe6\x97", "bad\xe6\\x97", 8},  // of which a byte is in the range of C1
      {"\xc2", "\xc2", 1},
  };
  for (const EscapeCase& c : cases) {
    std::size_t characters = 0;
    EXPECT_EQ(escaped(c.input, Escapes::Controls, &characters), c.expected)
        << "input: " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(characters, c.characters)
        << "input: " << testing::PrintToString(std::string(c.input));
  }
}

TEST(EscapedTest, NonPrintableIsTheInsideOfAQuotedText) {
  for (const std::string_view input :
       {"a b"sv, "say \"hi\"\\"sv, "\x1b[2K\r\n"sv, "\xc2\x9b\x9b\xff\xc2\xa0"sv, "\x7f"sv}) {
    EXPECT_EQ("\"" + escaped(input, Escapes::NonPrintable) + "\"", quoted(input))
        << testing::PrintToString(std::string(input));
  }
}

// A character split between pieces is the same character as in one.
TEST(EscapedTest, CharactersSplitAcrossPiecesAreDecodedWhole) {
  const std::string_view text = "a\xc3\xa9\xc2\x9b\xf0\x9f\x93\xb7\x9b\xe6\x97z\x01";
  for (const Escapes escapes : {Escapes::Controls, Escapes::NonPrintable}) {
    const std::string whole = escaped(text, escapes);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); ++second) {
        const std::string_view pieces[] = {text.substr(0, cut), text.substr(cut, second - cut),
                                           text.substr(second)};
        PieceReader reader(pieces);
        std::string out;
        appendEscaped(out, reader, escapes);
        EXPECT_EQ(out, whole) << "cut at " << cut << " and " << second;
      }
    }
  }
}

// Stopping once out holds `until` bytes, and going on from there, writes the same as one
// call, and a character or an escape is never split.
TEST(EscapedTest, StopsAtTheGivenSizeBetweenCharacters) {
  const std::string text = "ab\x01\xc3\xa9" + std::string(10, 'x') + "\x7f\xf0\x9f\x93\xb7";
  // Each part holds whole characters and whole escapes only.
  static const std::regex kWholeEscapes(
      R"re(([^\\]|\\[abtnvfr"\\]|\\x[0-9a-f]{2}|\\u[0-9a-f]{4}|\\U[0-9a-f]{8})*)re");
  for (const Escapes escapes : {Escapes::Controls, Escapes::NonPrintable}) {
    const std::string whole = escaped(text, escapes);
    for (std::size_t until = 1; until <= 8; ++until) {
      std::string_view view = text;
      PieceReader reader({&view, 1});
      std::string joined;
      while (!reader.atEnd()) {
        std::string part;
        appendEscaped(part, reader, escapes, until);
        ASSERT_FALSE(part.empty());
        // At most one character or escape beyond the size.
        EXPECT_LT(part.size(), until + 10);
        EXPECT_TRUE(isValidUtf8(part)) << testing::PrintToString(part);
        EXPECT_TRUE(std::regex_match(part, kWholeEscapes)) << testing::PrintToString(part);
        joined += part;
      }
      EXPECT_EQ(joined, whole) << "until " << until;
    }
  }
}

}  // namespace
}  // namespace fernhollow::base
