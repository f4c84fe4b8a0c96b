/*
 * Checks the ASCII case helpers against whole byte values, embedded zero bytes and UTF-8
 * sequences, so that a change to locale-dependent or bit-mask folding fails here.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow::base {
namespace {

TEST(AsciiLower, OnlyTheCapitalLettersChange) {
  // An int counter can reach 256 and end the loop; a char would wrap before that.
  for (int c = 0; c < 256; ++c) {
    const char in = static_cast<char>(c);
    const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : in;
    EXPECT_EQ(asciiLower(in), expected) << "byte " << c;
  }
}

TEST(AsciiLower, CopyKeepsUtf8AndOtherBytes) {
  EXPECT_EQ(asciiLowerCopy("HTTP://Ex.AMPLE:80/Ä"), "http://ex.ample:80/Ä");
  // Length 4 keeps the zero byte and stops after C3, so a cut-off UTF-8 sequence must come through
  // unchanged too.
  EXPECT_EQ(asciiLowerCopy(std::string("A\0B\xC3\x84", 4)), std::string("a\0b\xC3\x84", 4));
  EXPECT_EQ(asciiLowerCopy(""), "");
}

// Folding by setting bit 5 would also pair '@' with '`', '[' with '{', and the bytes of
// UTF-8 letters such as "Ä" (C3 84) with others (C3 A4 is "ä").
TEST(EqualsIgnoringAsciiCase, PairsOnlyAsciiLetters) {
  EXPECT_TRUE(equalsIgnoringAsciiCase(".JpEg", ".jpeg"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(equalsIgnoringAsciiCase(".jpg", ".jpeg"));
  EXPECT_FALSE(equalsIgnoringAsciiCase(".jpe", ".jpeg"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
  // Both sides are four bytes long, so the size check passes and the last byte, zero against 'g',
  // decides.
  EXPECT_FALSE(equalsIgnoringAsciiCase(std::string(".jp\0", 4), ".jpg"));
}

TEST(StartsWithIgnoringAsciiCase, ComparesThePrefixOnly) {
  EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTPS://host", "https://"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("Location: /x", "location:"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("abc", ""));
  // Six bytes against a prefix of seven: the size check answers before any byte is compared.
  EXPECT_FALSE(startsWithIgnoringAsciiCase("http:/", "http://"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("\xC4\xB0http://", "http://"));
}

}  // namespace
}  // namespace fernhollow::base
