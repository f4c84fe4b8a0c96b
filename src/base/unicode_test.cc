/*
 * Checks the code point lookups twice over: by sample values, and by the shape of the tables they
 * search. The samples go through the public functions, so they cover both the ASCII branches and
 * the table search, with many values picked just inside or just outside a range. The shape checks
 * walk every table entry, since one misplaced entry could mislead the search for code points that
 * no sample touches.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <span>

#include "base/unicode_tables.h"

namespace fernhollow::base {
namespace {

// what only labels the row in a failure message, next to the code point in hex.
struct PropertyCase {
  char32_t rune;
  bool expected;
  const char* what;
};

TEST(IsPrintableTest, CategoriesLMNPSAndTheAsciiBlankOnly) {
  // Rows below 0x80 are decided without the table. 0x110000 lies past the last entry, so the
  // search still returns that entry and only its end rules the value out.
  const PropertyCase cases[] = {
      {U'A', true, "Lu"},
      {U'z', true, "Ll"},
      {0x00E9, true, "Ll e acute"},
      {0x01C5, true, "Lt"},
      {0x02B0, true, "Lm"},
      {0x4E00, true, "Lo"},
      {0x0560, true, "Ll added in 11.0"},
      {0x1E900, true, "Lu astral"},
      {0x0301, true, "Mn"},
      {0x0903, true, "Mc"},
      {0x20DD, true, "Me"},
      {U'0', true, "Nd"},
      {0x0660, true, "Nd Arabic-Indic"},
      {0x2160, true, "Nl"},
      {0x00B2, true, "No"},
      {U'!', true, "Po"},
      {U'~', true, "Sm"},
      {0x00A1, true, "Po inverted exclamation"},
      {0x2014, true, "Pd"},
      {0x300C, true, "Ps"},
      {U'$', true, "Sc"},
      {0x20AC, true, "Sc euro"},
      {0x2200, true, "Sm"},
      {0x02C2, true, "Sk"},
      {0x1F600, true, "So astral"},
      {U' ', true, "ASCII blank"},
      {0x0000, false, "Cc NUL"},
      {0x001F, false, "Cc"},
      {0x007F, false, "Cc DEL"},
      {0x0085, false, "Cc next line"},
      {0x009F, false, "Cc"},
      {0x00AD, false, "Cf soft hyphen"},
      {0x200B, false, "Cf zero width space"},
      {0xFEFF, false, "Cf BOM"},
      {0xE0001, false, "Cf astral"},
      {0xE000, false, "Co"},
      {0xF0000, false, "Co astral"},
      {0xD800, false, "Cs"},
      {0x2028, false, "Zl"},
      {0x2029, false, "Zp"},
      {0x00A0, false, "Zs no-break space"},
      {0x3000, false, "Zs ideographic space"},
      {0x0378, false, "unassigned"},
      {0xFFFF, false, "noncharacter"},
      {0x1F971, false, "added in 12.0"},
      {0x10FFFF, false, "last code point"},
      {0x110000, false, "beyond Unicode"},
  };
  for (const PropertyCase& c : cases) {
    EXPECT_EQ(isPrintable(c.rune), c.expected)
        << std::hex << "U+" << static_cast<unsigned>(c.rune) << " " << c.what;
  }
}

TEST(IsWhiteSpaceTest, FollowsTheWhiteSpaceProperty) {
  // The false rows include near misses. For 0x3001 the search lands on the entry that holds
  // 0x3000, and only the comparison with its last code point rejects it; 0x0008 and 0x000E sit
  // just outside the ASCII span from tab to carriage return.
  const PropertyCase cases[] = {
      {U'\t', true, "tab"},
      {U'\n', true, "line feed"},
      {U'\v', true, "vertical tab"},
      {U'\f', true, "form feed"},
      {U'\r', true, "carriage return"},
      {U' ', true, "blank"},
      {0x0085, true, "next line"},
      {0x00A0, true, "no-break space"},
      {0x1680, true, "ogham space mark"},
      {0x2000, true, "en quad"},
      {0x200A, true, "hair space"},
      {0x2028, true, "line separator"},
      {0x2029, true, "paragraph separator"},
      {0x202F, true, "narrow no-break space"},
      {0x205F, true, "medium mathematical space"},
      {0x3000, true, "ideographic space"},
      {0x0000, false, "NUL"},
      {0x0008, false, "backspace"},
      {0x000E, false, "shift out"},
      {0x001C, false, "file separator"},
      {U'a', false, "letter"},
      {0x00A1, false, "after no-break space"},
      {0x180E, false, "Mongolian vowel separator, no longer white space"},
      {0x200B, false, "zero width space"},
      {0x2060, false, "word joiner"},
      {0xFEFF, false, "BOM"},
      {0x3001, false, "after ideographic space"},
  };
  for (const PropertyCase& c : cases) {
    EXPECT_EQ(isWhiteSpace(c.rune), c.expected)
        << std::hex << "U+" << static_cast<unsigned>(c.rune) << " " << c.what;
  }
}

TEST(ToLowerSimpleTest, MapsByTheSimpleLowerCaseMapping) {
  struct Case {
    char32_t from;
    char32_t to;
  };
  // Covers mappings that go up (0x023A to 0x2C65) and down (0x2126 to 0x03C9), two sources with
  // one target (0x01C4 and 0x01C5), and gaps that must stay unchanged, such as 0x00D7 between
  // mapped neighbours or 0x0101 right after 0x0100.
  const Case cases[] = {
      {U'A', U'a'},       {U'Z', U'z'},       {U'@', U'@'},       {U'[', U'['},
      {U'a', U'a'},       {U'I', U'i'},       {0x00C0, 0x00E0},   {0x00D7, 0x00D7},
      {0x00DE, 0x00FE},   {0x00DF, 0x00DF},   {0x0100, 0x0101},   {0x0101, 0x0101},
      {0x012E, 0x012F},   {0x0130, U'i'},     {0x0131, 0x0131},   {0x0178, 0x00FF},
      {0x01C4, 0x01C6},   {0x01C5, 0x01C6},   {0x023A, 0x2C65},   {0x03A3, 0x03C3},
      {0x0400, 0x0450},   {0x0410, 0x0430},   {0x042F, 0x044F},   {0x0430, 0x0430},
      {0x1E9E, 0x00DF},   {0x1F88, 0x1F80},   {0x2126, 0x03C9},   {0x212A, U'k'},
      {0x212B, 0x00E5},   {0xA7B8, 0xA7B9},   {0xA7BA, 0xA7BA},   {0xFF21, 0xFF41},
      {0x10400, 0x10428}, {0x1E921, 0x1E943}, {0x1E922, 0x1E922}, {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(toLowerSimple(c.from)), static_cast<unsigned>(c.to))
        << std::hex << "U+" << static_cast<unsigned>(c.from);
  }
}

// The lookups binary-search the tables, which only works if they are sorted and disjoint.
template <typename Entry>
void expectSortedAndDisjoint(std::span<const Entry> table) {
  // An empty table would pass the loop unnoticed. A failure here leaves only this helper, so the
  // caller goes on to the other tables.
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_LE(table[i].first, table[i].last) << "entry " << i;
    if (i > 0) {
      // Strictly less: after an entry ending at 5 the next may start at 6, but not at 5, which
      // would then belong to both.
      EXPECT_LT(table[i - 1].last, table[i].first) << "entry " << i;
    }
  }
}

TEST(UnicodeTablesTest, AreSortedAndDisjoint) {
  expectSortedAndDisjoint(kPrintableRanges);
  expectSortedAndDisjoint(kWhiteSpaceRanges);
  expectSortedAndDisjoint(kLowerCaseRuns);
  for (const LowerCaseRun& run : kLowerCaseRuns) {
    // toLowerSimple takes a remainder by step, so zero must not occur.
    EXPECT_TRUE(run.step == 1 || run.step == 2);
    // last must itself be a mapped code point: from 0x0100 with step 2, 0x012E is 46 away and
    // fits, while 0x012F would leave a remainder of 1.
    EXPECT_EQ((run.last - run.first) % run.step, 0u);
  }
}

}  // namespace
}  // namespace fernhollow::base
