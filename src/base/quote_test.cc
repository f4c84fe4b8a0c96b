#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace fernhollow::base
